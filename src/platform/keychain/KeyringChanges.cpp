#include "keychain/KeyringChanges.h"

#include "keychain/SecretServiceKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>

namespace {

const QString secretService = QStringLiteral("org.freedesktop.secrets");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");

} // namespace

KeyringChanges::KeyringChanges(QObject* parent)
    : QObject(parent)
{
    // A keyring locked or unlocked changes its collection's Locked property, which the service announces.
    QDBusConnection::sessionBus().connect(secretService, QStringLiteral("/org/freedesktop/secrets"),
                                          QStringLiteral("org.freedesktop.Secret.Service"),
                                          QStringLiteral("CollectionChanged"), this,
                                          SLOT(collectionChanged()));
}

void KeyringChanges::reportItems()
{
    // Each collection announces its own items; no path: every collection's. A locked keyring unlocked or
    // locked again is announced as a change of each of its items, though no value changed: only items
    // stored and deleted are told.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Slots that take the message: QtDBus does not hand an object path over as a slot's own argument.
    bus.connect(secretService, QString(), collectionInterface, QStringLiteral("ItemCreated"), this,
                SLOT(itemStored(QDBusMessage)));
    bus.connect(secretService, QString(), collectionInterface, QStringLiteral("ItemDeleted"), this,
                SLOT(itemDeleted(QDBusMessage)));
}

void KeyringChanges::collectionChanged()
{
    Q_EMIT changed();
}

void KeyringChanges::itemStored(const QDBusMessage& message)
{
    const QDBusObjectPath item = message.arguments().value(0).value<QDBusObjectPath>();
    // Storing over an item replaces its value in place and is announced as a new item. Its attributes are
    // read without unlocking anything, and asking them asks nobody.
    QDBusMessage get = QDBusMessage::createMethodCall(
        secretService, item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Attributes")});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // Not known is not "not Talvo's".
        Q_EMIT anyItemChanged();
        return;
    }
    const auto attributes = qdbus_cast<QMap<QString, QString>>(
        qdbus_cast<QDBusVariant>(reply.arguments().constFirst()).variant());
    if (attributes.value(QStringLiteral("xdg:schema")) != QLatin1String(SecretServiceKeychain::schemaName))
        return;
    Q_EMIT itemChanged(attributes.value(QStringLiteral("service")),
                       attributes.value(QStringLiteral("account")));
}

void KeyringChanges::itemDeleted(const QDBusMessage& message)
{
    Q_UNUSED(message);
    // Whose it was can no longer be read.
    Q_EMIT anyItemChanged();
}
