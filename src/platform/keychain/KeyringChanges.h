#pragma once

#include <QObject>
#include <QString>

#include <QDBusMessage>

// Tells when a keyring of the session's Secret Service changes (it is unlocked or locked, say), so that what
// a locked keyring kept waiting is tried again then rather than at a later start; and, once asked, when an
// item of Talvo's is stored or deleted by any program (another set-up of Talvo sharing the keyring
// signs in or out), so that what was read of it earlier is not taken for what it holds. Nothing is told where
// the session has no Secret Service.
class KeyringChanges : public QObject
{
    Q_OBJECT

public:
    explicit KeyringChanges(QObject* parent = nullptr);

    // From now on tells of items too.
    void reportItems();

Q_SIGNALS:
    void changed();
    // The item of this service and account, one of Talvo's, was stored (anew or over its earlier value).
    void itemChanged(const QString& service, const QString& account);
    // An item was deleted, or one stored whose it is could not be told: any of Talvo's may be gone.
    void anyItemChanged();

private Q_SLOTS:
    void collectionChanged();
    void itemStored(const QDBusMessage& message);
    void itemDeleted(const QDBusMessage& message);
};
