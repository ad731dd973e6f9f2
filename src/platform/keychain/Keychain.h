#pragma once

#include "Error.h"

#include <QString>

#include <optional>

// Failures of the keychain, as `Error` values of the domain "Keychain".
enum class KeychainError
{
    notFound = 1,    // no item for this service and account
    unavailable = 2, // no Secret Service, or it is locked and refused to unlock
    failed = 3,      // the service answered with an error
    locked = 4,      // the keyring is locked and its unlock question was refused
};

// The fixed message of a case; the others carry the service's own words.
QString keychainErrorMessage(KeychainError error, const QString& detail = {});
std::unexpected<Error> makeKeychainError(KeychainError error, const QString& detail = {});

// Generic-password items: one UTF-8 value per (service, account).
class Keychain
{
public:
    virtual ~Keychain();

    // The process keychain: the session's Secret Service, one for the whole process like the session's
    // bus. Tests may install another.
    static Keychain& shared();
    static void setShared(Keychain* keychain);

    // Saves the value, replacing an existing item in place.
    virtual Result<void> save(const QString& service, const QString& account, const QString& value) = 0;
    virtual Result<QString> load(const QString& service, const QString& account) = 0;
    // Reads the item only where that asks nobody: an item in a locked keyring is left unread and answered
    // Locked, without the unlock question, and without counting as a refusal.
    virtual Result<QString> loadUnlocked(const QString& service, const QString& account) = 0;
    // Removing an item that does not exist succeeds.
    virtual Result<void> remove(const QString& service, const QString& account) = 0;
    // Removes the item only where that asks nobody: an item in a locked keyring is left as it is and
    // answered Locked, without the unlock question, and without counting as a refusal. True when an item was
    // removed, false when there was none.
    virtual Result<bool> removeUnlocked(const QString& service, const QString& account) = 0;
    virtual Result<void> removeAll(const QString& service) = 0;
    // The value of an item read ahead and not yet taken, once the reading has answered it: asks nobody,
    // waits for nothing and leaves the answer to be taken. None otherwise.
    virtual std::optional<QString> readAheadValue(const QString& service, const QString& account)
    {
        Q_UNUSED(service);
        Q_UNUSED(account);
        return std::nullopt;
    }
    // The person asked for something that needs the keyring (a sign-in): a locked keyring whose unlock
    // question was refused earlier is asked again at the next call.
    virtual void askAgainAfterRefusal() {}
    // Waits for the answer to an unlock question this process has open on another thread (the start's
    // reading of the stored sign-in asks it); false at once when none is open. True when one was answered
    // meanwhile: a keyring found locked may be open now.
    virtual bool waitForOpenQuestion() { return false; }
};
