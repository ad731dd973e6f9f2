#pragma once

#include "keychain/Keychain.h"

// Keychain items in the desktop's Secret Service (GNOME Keyring, KWallet), through libsecret.
// There is no fallback to a plain file: without a Secret Service every call fails with Unavailable.
class SecretServiceKeychain : public Keychain
{
public:
    // Connects to the Secret Service and opens the session that reading an item needs, for the whole
    // process; any thread. A failure is left for the first real call to find and report.
    static void openSession();

    Result<void> save(const QString& service, const QString& account, const QString& value) override;
    Result<QString> load(const QString& service, const QString& account) override;
    Result<void> remove(const QString& service, const QString& account) override;
    Result<void> removeAll(const QString& service) override;
};
