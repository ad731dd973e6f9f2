#include "accessibility/AtSpiFocusFollower.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");

} // namespace

void AtSpiFocusFollower::follow(const QDBusConnection& connection)
{
    if (m_connectionName == connection.name() || !connection.isConnected())
        return;
    QDBusConnection bus = connection;
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                QStringLiteral("StateChanged"), this, SLOT(stateChanged(QDBusMessage)));
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Focus"), QStringLiteral("Focus"),
                this, SLOT(focusEvent(QDBusMessage)));
    // Programs send only the events someone has asked the registry for. No answer is awaited.
    for (const QString& event : {QStringLiteral("object:state-changed:focused"), QStringLiteral("focus:")}) {
        QDBusMessage message = QDBusMessage::createMethodCall(kRegistry, kRegistryPath, kRegistry,
                                                              QStringLiteral("RegisterEvent"));
        message << event;
        bus.asyncCall(message);
    }
    m_connectionName = connection.name();
    m_focused.reset();
}

void AtSpiFocusFollower::stateChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).toString() != QLatin1String("focused"))
        return;
    const AccessibleElement element{message.service(), message.path()};
    if (arguments.at(1).toInt() != 0)
        m_focused = element;
    else if (m_focused == element)
        m_focused.reset();
}

void AtSpiFocusFollower::focusEvent(const QDBusMessage& message)
{
    m_focused = AccessibleElement{message.service(), message.path()};
}
