#pragma once

#include "keychain/Keychain.h"

#include <QHash>
#include <QMutex>
#include <QPair>

#include <optional>

// A keychain in memory, for tests and for components that must run without a Secret Service.
class MemoryKeychain : public Keychain
{
public:
    Result<void> save(const QString& service, const QString& account, const QString& value) override;
    Result<QString> load(const QString& service, const QString& account) override;
    Result<QString> loadUnlocked(const QString& service, const QString& account) override;
    Result<void> remove(const QString& service, const QString& account) override;
    Result<bool> removeUnlocked(const QString& service, const QString& account) override;
    Result<void> removeAll(const QString& service) override;

    int count() const;
    // Makes every following call fail with this error (none to heal).
    void setFailure(std::optional<KeychainError> failure);

private:
    mutable QMutex m_mutex;
    QHash<QPair<QString, QString>, QString> m_items;
    std::optional<KeychainError> m_failure;
};
