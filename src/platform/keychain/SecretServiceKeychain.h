#pragma once

#include "keychain/Keychain.h"

#include <QStringList>

#include <atomic>
#include <functional>

// Keychain items in the desktop's Secret Service (GNOME Keyring, KWallet), through libsecret.
// There is no fallback to a plain file: without a Secret Service every call fails with Unavailable.
// A locked keyring asks its unlock question (a window of the desktop's) and the call waits for the answer, so
// calls belong off the main thread. A refused question is asked once: every later call of this keychain fails
// with Locked at once, until the person asks for what needs the keyring (askAgainAfterRefusal).
// Only Talvo's own items are read, written and removed: those of its schema, not any item of another program
// that happens to carry the same attributes.
class SecretServiceKeychain : public Keychain
{
public:
    // The schema Talvo stores its items under, recorded among each item's attributes.
    static constexpr const char* schemaName = "com.talvo.app.Keychain";

    // Connects to the Secret Service and opens the session that reading an item needs, for the whole
    // process; any thread. A failure is left for the first real call to find and report.
    static void openSession();
    // Marks the items as being read ahead and returns the reading, to run on another thread (the start-up
    // reads the stored sign-in while the window is made). A load of one of them, on any thread, waits for the
    // reading and takes its answer, once; a later load asks the service again, and a save or removal in
    // between drops the answer read ahead, as does another program's change to the item that the Secret
    // Service reports (another set-up of Talvo sharing the keyring signs in or out). Dropping the reading
    // unrun lets the waiting loads ask themselves. Called on the application's main thread, which hears of
    // the changes.
    static std::function<void()> readAhead(const QString& service, const QStringList& accounts);

    Result<void> save(const QString& service, const QString& account, const QString& value) override;
    Result<QString> load(const QString& service, const QString& account) override;
    Result<QString> loadUnlocked(const QString& service, const QString& account) override;
    Result<void> remove(const QString& service, const QString& account) override;
    Result<bool> removeUnlocked(const QString& service, const QString& account) override;
    Result<void> removeAll(const QString& service) override;
    std::optional<QString> readAheadValue(const QString& service, const QString& account) override;
    void askAgainAfterRefusal() override;
    bool waitForOpenQuestion() override;

private:
    Result<void> refusedBefore() const;
    // Remembers a refused unlock question.
    template <typename T>
    Result<T> noting(Result<T> result)
    {
        if (!result && result.error().code == int(KeychainError::locked))
            m_refused = true;
        return result;
    }

    std::atomic<bool> m_refused{false};
};
