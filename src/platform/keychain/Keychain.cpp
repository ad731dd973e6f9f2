/*
 * Chooses the keychain the process uses and implements the one that keeps its items in memory. An
 * installed keychain goes before the Secret Service one. The in-memory operations on items check
 * for a set failure under the mutex before they touch anything, so a failing call changes nothing.
 */
#include "keychain/Keychain.h"

#include "keychain/MemoryKeychain.h"
#include "keychain/SecretServiceKeychain.h"

namespace {
// Returns a reference to the pointer itself, so that callers can assign through it.
Keychain*& installedKeychain()
{
    static Keychain* keychain = nullptr;
    return keychain;
}

// A failure the test asked for, whatever its case, says only that.
std::unexpected<Error> failed(KeychainError error)
{
    return makeError(QStringLiteral("Keychain"), int(error), QStringLiteral("Keychain failure"));
}
} // namespace

Keychain::~Keychain()
{
    // A keychain that is destroyed while installed takes itself out, so shared() does not hand out
    // a dangling reference.
    if (installedKeychain() == this)
        installedKeychain() = nullptr;
}

QString keychainErrorMessage(KeychainError error, const QString& detail)
{
    switch (error) {
    case KeychainError::notFound:
        return QStringLiteral("The item was not found.");
    case KeychainError::locked:
        return detail.isEmpty() ? QStringLiteral("The keyring is locked.") : detail;
    case KeychainError::unavailable:
    case KeychainError::failed:
        return detail;
    }
    return detail;
}

std::unexpected<Error> makeKeychainError(KeychainError error, const QString& detail)
{
    return makeError(QStringLiteral("Keychain"), int(error), keychainErrorMessage(error, detail));
}

Keychain& Keychain::shared()
{
    if (Keychain* installed = installedKeychain())
        return *installed;
    // Built at the first call that finds none installed; a test that installs its own beforehand
    // does not create it.
    static SecretServiceKeychain real;
    return real;
}

void Keychain::setShared(Keychain* keychain)
{
    // Only the pointer is kept: the caller still owns the keychain, and nullptr brings back the
    // Secret Service one.
    installedKeychain() = keychain;
}

Result<void> MemoryKeychain::save(const QString& service, const QString& account, const QString& value)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return failed(*m_failure);
    m_items.insert({service, account}, value);
    return {};
}

Result<QString> MemoryKeychain::load(const QString& service, const QString& account)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return failed(*m_failure);
    const auto it = m_items.constFind({service, account});
    if (it == m_items.constEnd())
        return makeKeychainError(KeychainError::notFound);
    return *it;
}

Result<QString> MemoryKeychain::loadUnlocked(const QString& service, const QString& account)
{
    // Nothing is ever locked in memory, so a plain load will do. It takes the mutex itself, which
    // is why it is not held here.
    return MemoryKeychain::load(service, account);
}

Result<void> MemoryKeychain::remove(const QString& service, const QString& account)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return failed(*m_failure);
    m_items.remove({service, account});
    return {};
}

Result<bool> MemoryKeychain::removeUnlocked(const QString& service, const QString& account)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return failed(*m_failure);
    // The number of removed items tells whether there was one: 1 gives true, 0 gives false.
    return m_items.remove({service, account}) > 0;
}

Result<void> MemoryKeychain::removeAll(const QString& service)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return failed(*m_failure);
    // The key is the pair (service, account), so this takes every account of the service and
    // leaves other services alone.
    m_items.removeIf([&service](const auto& item) { return item.key().first == service; });
    return {};
}

int MemoryKeychain::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}

void MemoryKeychain::setFailure(std::optional<KeychainError> failure)
{
    QMutexLocker lock(&m_mutex);
    // The failure stays until it is set anew; nullopt ends it, and the items stored before are
    // still there.
    m_failure = failure;
}
