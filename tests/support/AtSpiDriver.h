#pragma once

#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

typedef struct _AtspiAccessible AtspiAccessible;

// Reaches the controls of another process over the accessibility bus (libatspi), as a screen reader does:
// finds them by accessible name and role, presses them, focuses and types into them, reads their text.
// Roles are AT-SPI's role names: "push button", "text", "list", "list item", "label", "frame", "dialog"...
//
//   AtSpiDriver ui(talvo.pid());
//   AtSpiElement send = ui.waitFor(QStringLiteral("Send"), QStringLiteral("push button"));
//   QVERIFY(ui.typeInto(ui.find(QStringLiteral("Message")), QStringLiteral("Hello")));
//   QVERIFY(send.press());
class AtSpiElement
{
public:
    AtSpiElement() = default;
    explicit AtSpiElement(AtspiAccessible* adopted);
    AtSpiElement(const AtSpiElement& other);
    AtSpiElement& operator=(const AtSpiElement& other);
    ~AtSpiElement();

    bool isValid() const { return m_object != nullptr; }
    explicit operator bool() const { return isValid(); }

    QString name() const;
    QString role() const;
    QString description() const;
    // The text of a text control or of a selectable label such as message text (the Text interface), else "".
    QString text() const;
    bool isShowing() const;
    bool isFocused() const;
    bool isSelected() const;
    bool isEnabled() const;
    QStringList actions() const;

    // Does the control's "Press" (or its first) action, as a click would.
    bool press() const;
    bool focus() const;
    // A left click in the middle of the control with the pointer (xdotool), as a person does.
    bool click() const;
    // Where it is on the screen.
    QRect extents() const;
    // Selects this item in its list or table (the parent's selection).
    bool select() const;
    // Replaces the whole text of an editable control.
    bool setText(const QString& text) const;
    // Selects the text between two offsets of a text control (the caret alone when they are equal), as a
    // screen reader's user does.
    bool selectText(int from, int to) const;

    AtSpiElement parent() const;
    QList<AtSpiElement> children() const;
    // The first showing element below this one with exactly this name (and role, when not empty), depth
    // first; hidden pages hold controls of the same names, so their subtrees are skipped.
    AtSpiElement find(const QString& name, const QString& role = {}) const;
    AtSpiElement find(const std::function<bool(const AtSpiElement&)>& predicate) const;
    QList<AtSpiElement> findAll(const std::function<bool(const AtSpiElement&)>& predicate) const;
    // A readable one-line description for failure messages: role "name".
    QString describe() const;

    AtspiAccessible* object() const { return m_object; }

private:
    AtspiAccessible* m_object = nullptr;
};

class AtSpiDriver
{
public:
    using Predicate = std::function<bool(const AtSpiElement&)>;

    // The application with this process id; it is looked up lazily, so the driver may be made before the
    // process has registered.
    explicit AtSpiDriver(qint64 pid);

    // The application's accessible root, once the process has registered on the bus.
    AtSpiElement application();

    // The first showing control of the application with exactly this name (and role, when not empty).
    AtSpiElement find(const QString& name, const QString& role = {});
    AtSpiElement find(const QRegularExpression& name, const QString& role = {});
    AtSpiElement find(const Predicate& predicate);
    QList<AtSpiElement> findAll(const Predicate& predicate);
    // The same, waiting (with the event loop running) until it shows.
    AtSpiElement waitFor(const QString& name, const QString& role = {}, int timeoutMs = 15000);
    AtSpiElement waitFor(const QRegularExpression& name, const QString& role = {}, int timeoutMs = 15000);
    AtSpiElement waitFor(const Predicate& predicate, int timeoutMs = 15000);

    // Gives the control the keyboard focus and types `text` with the keyboard (xdotool); the control's
    // window must be the active one.
    bool typeInto(const AtSpiElement& element, const QString& text);
    // Every showing element below the application, one per line, for failure messages.
    QString dump();

private:
    qint64 m_pid;
    AtSpiElement m_application;
};
