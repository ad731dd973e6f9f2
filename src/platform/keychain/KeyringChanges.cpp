#include "keychain/KeyringChanges.h"

#include <QDBusConnection>

KeyringChanges::KeyringChanges(QObject* parent)
    : QObject(parent)
{
    // A keyring locked or unlocked changes its collection's Locked property, which the service announces.
    QDBusConnection::sessionBus().connect(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("CollectionChanged"), this,
        SLOT(collectionChanged()));
}

void KeyringChanges::collectionChanged()
{
    Q_EMIT changed();
}
