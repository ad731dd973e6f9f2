#pragma once

#include <QByteArray>

// Ed25519 detached signatures of update downloads (libsodium).
namespace UpdateSignature {

// True only when both the signature and the public key are well-formed base64 of the right length and the
// signature matches the data.
bool verify(const QByteArray& data, const QByteArray& signatureBase64, const QByteArray& publicKeyBase64);

} // namespace UpdateSignature
