#pragma once

#include "accessibility/Accessibility.h"

#include <QDBusConnection>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <optional>

class QDBusMessage;

// Follows the keyboard focus of every program on the accessibility bus through the focus events they send,
// the way a screen reader does: asks the registry to have those events sent, and keeps the element that
// last took the focus. Knowing it costs no question to any program. Main thread.
class AtSpiFocusFollower : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts listening on `connection` (the accessibility bus); listening again on the same connection does
    // nothing.
    void follow(const QDBusConnection& connection);

    std::optional<AccessibleElement> focused() const { return m_focused; }
    std::optional<AccessibleElement> activeDescendant(const AccessibleElement& container) const;

private Q_SLOTS:
    void stateChanged(const QDBusMessage& message);
    void focusEvent(const QDBusMessage& message);
    void activeDescendantChanged(const QDBusMessage& message);

private:
    QString m_connectionName;
    std::optional<AccessibleElement> m_focused;
    // Keyed by the container's bus name and path; a few are kept, the ones named last.
    QHash<QString, AccessibleElement> m_activeDescendants;
    mutable QMutex m_mutex;
    QStringList m_containersNamed;
};
