/*
 * Listens to focus and active-descendant signals on the accessibility bus and keeps what they last
 * said. After follow() subscribes, the slots turn a signal's sender and path into an element, so
 * lookups read memory instead of asking programs. The descendant map and its order list share one
 * mutex and change together.
 */
#include "accessibility/AtSpiFocusFollower.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");
// Containers whose active descendant is kept: one per window a person works in is plenty.
constexpr int kContainersKept = 16;

// Neither a bus name nor an object path can contain a space, so two different elements can't share
// a key.
QString keyOf(const AccessibleElement& element)
{
    return element.service + QLatin1Char(' ') + element.path;
}

} // namespace

void AtSpiFocusFollower::follow(const QDBusConnection& connection)
{
    // A connection that isn't up is not recorded, so a later call with it can still subscribe.
    if (m_connectionName == connection.name() || !connection.isConnected())
        return;
    QDBusConnection bus = connection;
    // Empty service and path match signals from every sender. The slots take the whole
    // QDBusMessage because the sender and path identify the element.
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                QStringLiteral("StateChanged"), this, SLOT(stateChanged(QDBusMessage)));
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Focus"), QStringLiteral("Focus"),
                this, SLOT(focusEvent(QDBusMessage)));
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                QStringLiteral("ActiveDescendantChanged"), this, SLOT(activeDescendantChanged(QDBusMessage)));
    // Programs send only the events someone has asked the registry for. No answer is awaited.
    for (const QString& event : {QStringLiteral("object:state-changed:focused"), QStringLiteral("focus:"),
                                 QStringLiteral("object:active-descendant-changed")}) {
        QDBusMessage message = QDBusMessage::createMethodCall(kRegistry, kRegistryPath, kRegistry,
                                                              QStringLiteral("RegisterEvent"));
        message << event;
        bus.asyncCall(message);
    }
    m_connectionName = connection.name();
    // What was learned on the previous connection is dropped, since bus names mean nothing on
    // another one.
    m_focused.reset();
    QMutexLocker lock(&m_mutex);
    m_activeDescendants.clear();
    m_containersNamed.clear();
}

std::optional<AccessibleElement>
AtSpiFocusFollower::activeDescendant(const AccessibleElement& container) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_activeDescendants.constFind(keyOf(container));
    if (found == m_activeDescendants.constEnd())
        return std::nullopt;
    return *found;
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

void AtSpiFocusFollower::activeDescendantChanged(const QDBusMessage& message)
{
    // (detail, detail1, detail2, any_data, properties): any_data holds the descendant as (bus name, path).
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 4)
        return;
    // The payload arrives wrapped in a D-Bus variant. Its type is checked before it is read as a
    // structure, and other shapes are ignored.
    const QVariant data = arguments.at(3).value<QDBusVariant>().variant();
    if (!data.canConvert<QDBusArgument>())
        return;
    const QDBusArgument argument = data.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType)
        return;
    QString service;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    // An empty bus name in the payload is taken to mean the sender's own.
    const AccessibleElement descendant{service.isEmpty() ? message.service() : service, path.path()};
    if (!descendant.isValid())
        return;
    const QString key = keyOf(AccessibleElement{message.service(), message.path()});
    QMutexLocker lock(&m_mutex);
    // Moving the key to the end keeps the list in order of last naming, without duplicates. With
    // 16 kept, naming a 17th container drops the one named longest ago from both collections.
    m_containersNamed.removeAll(key);
    m_containersNamed.append(key);
    m_activeDescendants.insert(key, descendant);
    while (m_containersNamed.size() > kContainersKept)
        m_activeDescendants.remove(m_containersNamed.takeFirst());
}
