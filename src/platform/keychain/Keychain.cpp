#include "keychain/Keychain.h"

#include "keychain/MemoryKeychain.h"
#include "keychain/SecretServiceKeychain.h"

namespace {
Keychain*& installedKeychain()
{
    static Keychain* keychain = nullptr;
    return keychain;
}
} // namespace

Keychain::~Keychain()
{
    if (installedKeychain() == this)
        installedKeychain() = nullptr;
}

Keychain& Keychain::shared()
{
    if (Keychain* installed = installedKeychain())
        return *installed;
    static SecretServiceKeychain real;
    return real;
}

void Keychain::setShared(Keychain* keychain)
{
    installedKeychain() = keychain;
}

Result<void> MemoryKeychain::save(const QString& service, const QString& account, const QString& value)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return makeError(QStringLiteral("Keychain"), m_failure, QStringLiteral("Keychain failure"));
    m_items.insert({service, account}, value);
    return {};
}

Result<QString> MemoryKeychain::load(const QString& service, const QString& account)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return makeError(QStringLiteral("Keychain"), m_failure, QStringLiteral("Keychain failure"));
    const auto it = m_items.constFind({service, account});
    if (it == m_items.constEnd())
        return makeError(QStringLiteral("Keychain"), NotFound, QStringLiteral("The item was not found."));
    return *it;
}

Result<void> MemoryKeychain::remove(const QString& service, const QString& account)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return makeError(QStringLiteral("Keychain"), m_failure, QStringLiteral("Keychain failure"));
    m_items.remove({service, account});
    return {};
}

Result<void> MemoryKeychain::removeAll(const QString& service)
{
    QMutexLocker lock(&m_mutex);
    if (m_failure)
        return makeError(QStringLiteral("Keychain"), m_failure, QStringLiteral("Keychain failure"));
    m_items.removeIf([&service](const auto& item) { return item.key().first == service; });
    return {};
}

int MemoryKeychain::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}

void MemoryKeychain::setFailure(int code)
{
    QMutexLocker lock(&m_mutex);
    m_failure = code;
}
