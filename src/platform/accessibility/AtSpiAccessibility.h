#pragma once

#include "accessibility/Accessibility.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QMutex>
#include <QVariant>

#include <QPointer>

class AtSpiFocusFollower;
class QDBusConnection;

// Accessibility over the AT-SPI bus, spoken directly with QtDBus: every call has a short timeout, no program
// is asked for more children than are looked at, and the search for the focused object is bounded in depth,
// count and time. A program that hangs, or that claims billions of children (a spreadsheet claims one per
// cell, and makes each one it is asked for), can neither freeze the caller nor be made to freeze itself.
class AtSpiAccessibility : public Accessibility
{
public:
    AtSpiAccessibility();
    ~AtSpiAccessibility() override;

    static constexpr int kCallTimeoutMs = 300;
    static constexpr int kSearchDepth = 40;
    static constexpr int kSearchNodes = 10000;
    // An element with more children than this holds data, not fields: the search does not walk it.
    static constexpr int kSearchChildren = 5000;
    static constexpr int kSearchMs = 500;
    // The search off the main thread, which holds up only the phrase waiting for it: a window of a few
    // thousand elements takes two seconds on a quiet machine, several on a busy one.
    static constexpr int kBackgroundSearchMs = 10000;
    // Questions sent before their answers are awaited: one wait for many answers.
    static constexpr int kQuestionsInFlight = 128;
    // The time the cells selected in a table are read in, however many are asked for.
    static constexpr int kCellsMs = 2000;

    bool isEnabled() override;
    Result<AccessibleElement> focusedApplication() override;
    Result<AccessibleElement> focusedElement(const AccessibleElement& application) override;
    Result<QString> role(const AccessibleElement& element) override;
    Result<QString> value(const AccessibleElement& element) override;
    Result<bool> hasText(const AccessibleElement& element) override;
    Result<bool> isEditable(const AccessibleElement& element) override;
    Result<bool> isFocused(const AccessibleElement& element) override;
    Result<QList<AccessibleElement>> children(const AccessibleElement& element, int atMost) override;
    Result<QString> selectedText(const AccessibleElement& element) override;
    Result<TextRange> selection(const AccessibleElement& element) override;
    Result<int> caretOffset(const AccessibleElement& element) override;
    Result<void> setValue(const AccessibleElement& element, const QString& text) override;
    Result<void> replaceText(const AccessibleElement& element, int start, int end,
                             const QString& text) override;
    Result<void> setSelection(const AccessibleElement& element, int start, int end) override;
    Result<void> press(const AccessibleElement& element) override;
    Result<SelectedCells> selectedCells(const AccessibleElement& table, int atMost) override;
    std::optional<AccessibleElement> lastFocusedElement() override;
    std::optional<AccessibleElement> activeDescendant(const AccessibleElement& container) override;
    Result<qint64> processOf(const AccessibleElement& element) override;

private:
    Result<QDBusConnection> bus();
    Result<QList<QVariant>> call(const AccessibleElement& element, const QString& interface,
                                 const QString& method, const QList<QVariant>& arguments = {},
                                 int timeoutMs = kCallTimeoutMs);
    Result<QVariant> property(const AccessibleElement& element, const QString& interface,
                              const QString& name);
    Result<quint64> states(const AccessibleElement& element);
    Result<int> childCount(const AccessibleElement& element);
    // The first `atMost` of the `count` children the element claims.
    Result<QList<AccessibleElement>> childrenOf(const AccessibleElement& element, int count, int atMost,
                                                const QDeadlineTimer& deadline);
    // Sends the questions a bounded number at a time and waits for their answers until `deadline`; the
    // answers come in the questions' order (errors included), fewer when the time ran out.
    QList<QDBusMessage> askAll(const QList<QDBusMessage>& questions, const QDeadlineTimer& deadline);
    Result<qint64> processId(const QString& service);
    Result<bool> boolCall(const AccessibleElement& element, const QString& interface, const QString& method,
                          const QList<QVariant>& arguments);

    QMutex m_mutex;
    QString m_connectionName;
    // Made on the main thread and owned by the application object, which it must not outlive.
    QPointer<AtSpiFocusFollower> m_follower;
    // Guards m_follower being set, which other threads read.
    QMutex m_followerMutex;
};
