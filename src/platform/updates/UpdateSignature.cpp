/*
 * Checks a download against its Ed25519 signature, turning down malformed input before libsodium
 * sees it.
 */
#include "updates/UpdateSignature.h"

#include <sodium.h>

namespace UpdateSignature {

bool verify(const QByteArray& data, const QByteArray& signatureBase64, const QByteArray& publicKeyBase64)
{
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0)
        return false;
    const auto decode = [](const QByteArray& text) {
        return QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto signature = decode(signatureBase64);
    const auto key = decode(publicKeyBase64);
    // libsodium takes no length for these two and reads 64 and 32 bytes, so the sizes must be
    // exact. Empty text decodes to zero bytes and is refused here.
    if (!signature || !key || signature.decoded.size() != crypto_sign_BYTES ||
        key.decoded.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.decoded.constData()),
                                       reinterpret_cast<const unsigned char*>(data.constData()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char*>(key.decoded.constData())) == 0;
}

} // namespace UpdateSignature
