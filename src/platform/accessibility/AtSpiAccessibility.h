#pragma once

#include "accessibility/Accessibility.h"

#include <QDBusMessage>
#include <QMutex>
#include <QVariant>

#include <QPointer>

class AtSpiFocusFollower;
class QDBusConnection;

// Accessibility over the AT-SPI bus, spoken directly with QtDBus: every call has a short timeout, and the
// search for the focused object is bounded in depth, count and time, so an application that hangs or a huge
// tree cannot freeze the caller.
class AtSpiAccessibility : public Accessibility
{
public:
    AtSpiAccessibility();
    ~AtSpiAccessibility() override;

    static constexpr int kCallTimeoutMs = 300;
    static constexpr int kSearchDepth = 40;
    static constexpr int kSearchNodes = 3000;
    static constexpr int kSearchMs = 500;
    // A program searching its own elements for the focused one, off the main thread: a large window on a
    // busy machine takes longer than any single question.
    static constexpr int kAskedSearchMs = 2000;

    bool isEnabled() override;
    Result<AccessibleElement> focusedApplication() override;
    Result<AccessibleElement> focusedElement(const AccessibleElement& application) override;
    Result<QString> role(const AccessibleElement& element) override;
    Result<QString> value(const AccessibleElement& element) override;
    Result<bool> isEditable(const AccessibleElement& element) override;
    Result<bool> isFocused(const AccessibleElement& element) override;
    Result<QList<AccessibleElement>> children(const AccessibleElement& element) override;
    Result<QString> selectedText(const AccessibleElement& element) override;
    Result<TextRange> selection(const AccessibleElement& element) override;
    Result<int> caretOffset(const AccessibleElement& element) override;
    Result<void> setValue(const AccessibleElement& element, const QString& text) override;
    Result<void> replaceText(const AccessibleElement& element, int start, int end,
                             const QString& text) override;
    Result<void> setSelection(const AccessibleElement& element, int start, int end) override;
    Result<void> press(const AccessibleElement& element) override;
    std::optional<AccessibleElement> lastFocusedElement() override;
    Result<qint64> processOf(const AccessibleElement& element) override;

private:
    Result<QDBusConnection> bus();
    Result<QList<QVariant>> call(const AccessibleElement& element, const QString& interface,
                                 const QString& method, const QList<QVariant>& arguments = {},
                                 int timeoutMs = kCallTimeoutMs);
    Result<QVariant> property(const AccessibleElement& element, const QString& interface,
                              const QString& name);
    Result<quint64> states(const AccessibleElement& element);
    // The program's own answer to which of its elements has the focus.
    Result<AccessibleElement> askFocusedElement(const AccessibleElement& application);
    Result<qint64> processId(const QString& service);
    Result<bool> boolCall(const AccessibleElement& element, const QString& interface, const QString& method,
                          const QList<QVariant>& arguments);

    QMutex m_mutex;
    QString m_connectionName;
    // Made on the main thread and owned by the application object, which it must not outlive.
    QPointer<AtSpiFocusFollower> m_follower;
};
