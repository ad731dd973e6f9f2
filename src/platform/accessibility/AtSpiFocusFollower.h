#pragma once

#include "accessibility/Accessibility.h"

#include <QDBusConnection>
#include <QObject>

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

private Q_SLOTS:
    void stateChanged(const QDBusMessage& message);
    void focusEvent(const QDBusMessage& message);

private:
    QString m_connectionName;
    std::optional<AccessibleElement> m_focused;
};
