#pragma once

#include "accessibility/Accessibility.h"
#include "keys/KeyInjector.h"
#include "pasteboard/SystemPasteboard.h"
#include "workspace/Workspace.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMap>
#include <QPointer>
#include <QStringList>

// Stand-ins for the desktop in tests that check decisions rather than the desktop itself.

class FakeWorkspace : public Workspace
{
public:
    std::optional<RunningApplication> app =
        RunningApplication{1, QStringLiteral("editor"), QStringLiteral("Editor"), 42};
    quint64 client = 0; // windows whose value equals this count as the app's client

    std::optional<RunningApplication> frontmostApplication() const override { return app; }
    bool sameProgram(quint64 a, quint64 b) const override
    {
        return a != 0 && (a == b || (client != 0 && a == client));
    }
};

class FakeKeyInjector : public KeyInjector
{
public:
    QList<KeyChord> sent;
    bool available = true;
    bool deliver = true;
    std::function<void(const KeyChord&)> onSend; // what the focused application does with the keys
    // Whether the keys went out is told only when the test runs the entries of `held`, in order.
    bool answersLater = false;
    QList<std::function<void()>> held;
    // The keys wait, as for the person to let go of a modifier key, until releaseKeys().
    bool holdsKeys = false;
    QList<std::function<void()>> waitingKeys;

    bool send(const KeyChord& chord, QObject* context, std::function<void(bool)> done,
              std::function<bool()> stillWanted = {}) override
    {
        if (!available)
            return false;
        auto go = [this, chord, context = QPointer<QObject>(context), hadContext = context != nullptr, done,
                   stillWanted] {
            // Dropped with its context, or no longer wanted once the wait is over.
            if ((hadContext && !context) || (stillWanted && !stillWanted()))
                return;
            sent.append(chord);
            if (onSend)
                onSend(chord);
            if (context && done) {
                if (answersLater)
                    held.append([done, ok = deliver] { done(ok); });
                else
                    done(deliver);
            }
        };
        if (holdsKeys)
            waitingKeys.append(go);
        else
            go();
        return true;
    }
    // The modifier keys are let go: the keys waiting go out, in order.
    void releaseKeys()
    {
        const QList<std::function<void()>> keys = std::exchange(waitingKeys, {});
        for (const auto& key : keys)
            key();
    }
    QStringList names() const
    {
        QStringList list;
        for (const KeyChord& chord : sent)
            list.append(chord.name);
        return list;
    }
};

// An accessibility tree held in memory. Element paths name the nodes.
class FakeAccessibility : public Accessibility
{
public:
    struct Node
    {
        QString role;
        std::optional<QString> value; // none: the node has no text
        bool editable = false;
        bool focused = false;
        QStringList children;
        TextRange selection;
        bool writable = true;
    };

    bool enabled = true;
    QString application = QStringLiteral("app");
    std::optional<AccessibilityError> applicationError;
    QString focused;                                // the focused node of the application
    std::optional<AccessibilityError> focusedError; // error of the focused-element read
    bool focusSearchGivesUp = false;                // the search for the focused element reaches its limits
    QMap<QString, Node> nodes;
    QStringList writes; // every write, in order
    int reads = 0;
    int wholeTextReads = 0; // value(): a program sends all of an element's text for it

    static AccessibleElement element(const QString& path) { return {QStringLiteral("fake"), path}; }

    bool isEnabled() override { return enabled; }
    Result<AccessibleElement> focusedApplication() override
    {
        ++reads;
        if (!enabled)
            return failure(AccessibilityError::APIDisabled, QStringLiteral("off"));
        if (applicationError)
            return failure(*applicationError, QStringLiteral("application"));
        return element(application);
    }
    Result<AccessibleElement> focusedElement(const AccessibleElement& root) override
    {
        ++reads;
        if (focusSearchGivesUp)
            return searchLimitReached();
        if (focusedError)
            return failure(*focusedError, QStringLiteral("focused"));
        if (root.path == application) {
            if (focused.isEmpty())
                return failure(AccessibilityError::NoValue, QStringLiteral("none"));
            return element(focused);
        }
        // Below another node: the first focused descendant.
        QStringList stack = nodes.value(root.path).children;
        while (!stack.isEmpty()) {
            const QString path = stack.takeFirst();
            if (nodes.value(path).focused)
                return element(path);
            stack = nodes.value(path).children + stack;
        }
        return failure(AccessibilityError::NoValue, QStringLiteral("none"));
    }
    // The program stops answering about its elements: each question about a role runs out.
    std::optional<AccessibilityError> roleError;
    Result<QString> role(const AccessibleElement& e) override
    {
        ++reads;
        if (roleError)
            return failure(*roleError, e.path);
        if (!nodes.contains(e.path))
            return failure(AccessibilityError::InvalidElement, e.path);
        return nodes[e.path].role;
    }
    Result<QString> value(const AccessibleElement& e) override
    {
        ++wholeTextReads;
        return nodeText(e);
    }
    Result<bool> hasText(const AccessibleElement& e) override
    {
        auto whole = nodeText(e);
        if (!whole)
            return std::unexpected(whole.error());
        return true;
    }
    Result<bool> isEditable(const AccessibleElement& e) override { return nodes.value(e.path).editable; }
    Result<bool> isFocused(const AccessibleElement& e) override { return nodes.value(e.path).focused; }
    Result<QList<AccessibleElement>> children(const AccessibleElement& e, int atMost) override
    {
        ++reads;
        QList<AccessibleElement> list;
        for (const QString& path : nodes.value(e.path).children.mid(0, atMost))
            list.append(element(path));
        return list;
    }
    Result<QString> selectedText(const AccessibleElement& e) override
    {
        auto whole = nodeText(e);
        if (!whole)
            return whole;
        const TextRange r = nodes[e.path].selection;
        return whole->mid(r.start, r.end - r.start);
    }
    Result<TextRange> selection(const AccessibleElement& e) override
    {
        if (!nodeText(e))
            return failure(AccessibilityError::NoValue, e.path);
        return nodes[e.path].selection;
    }
    Result<int> caretOffset(const AccessibleElement& e) override
    {
        if (!nodeText(e))
            return failure(AccessibilityError::NoValue, e.path);
        return nodes[e.path].selection.end;
    }
    Result<void> setValue(const AccessibleElement& e, const QString& text) override
    {
        writes.append(QStringLiteral("setValue %1 %2").arg(e.path, text));
        if (!nodes[e.path].writable)
            return failure(AccessibilityError::Failure, e.path);
        nodes[e.path].value = text;
        return {};
    }
    Result<void> replaceText(const AccessibleElement& e, int start, int end, const QString& text) override
    {
        writes.append(QStringLiteral("replace %1 %2-%3 %4").arg(e.path).arg(start).arg(end).arg(text));
        Node& node = nodes[e.path];
        if (!node.writable || !node.value)
            return failure(AccessibilityError::Failure, e.path);
        node.value->replace(start, end - start, text);
        node.selection = {int(start + text.size()), int(start + text.size())};
        return {};
    }
    Result<void> setSelection(const AccessibleElement& e, int start, int end) override
    {
        writes.append(QStringLiteral("select %1 %2-%3").arg(e.path).arg(start).arg(end));
        nodes[e.path].selection = {start, end};
        return {};
    }
    Result<void> press(const AccessibleElement& e) override
    {
        writes.append(QStringLiteral("press %1").arg(e.path));
        return {};
    }

    // Tables, by path: the cells selected in each, and the descendant each last named as its active one.
    QMap<QString, QList<TableCell>> selectedCellsOf;
    QMap<QString, QString> activeDescendantOf;
    Result<SelectedCells> selectedCells(const AccessibleElement& table, int atMost) override
    {
        ++reads;
        const QList<TableCell> cells = selectedCellsOf.value(table.path);
        // As a table tells them: the first ones.
        return SelectedCells{cells.first(std::min<qsizetype>(cells.size(), atMost)), int(cells.size())};
    }
    std::optional<AccessibleElement> activeDescendant(const AccessibleElement& container) override
    {
        const auto found = activeDescendantOf.constFind(container.path);
        return found == activeDescendantOf.constEnd() ? std::nullopt : std::optional(element(*found));
    }

    // The node the focus events last named, and the process its program runs as.
    std::optional<QString> followed;
    qint64 followedPid = 0;
    std::optional<AccessibleElement> lastFocusedElement() override
    {
        return followed ? std::optional(element(*followed)) : std::nullopt;
    }
    Result<qint64> processOf(const AccessibleElement&) override { return followedPid; }
    // Questions are answered at once, on the caller's thread, unless `answersLater` holds them back.
    bool answersLater = false;
    QList<std::function<void()>> heldBack;
    void askInBackground(QObject*, std::function<void()> work, std::function<void()> then) override
    {
        if (answersLater) {
            heldBack.append([work, then] {
                work();
                then();
            });
            return;
        }
        work();
        then();
    }

private:
    Result<QString> nodeText(const AccessibleElement& e)
    {
        ++reads;
        if (!nodes.contains(e.path) || !nodes[e.path].value)
            return failure(AccessibilityError::NoValue, e.path);
        return *nodes[e.path].value;
    }
};

// The in-process clipboard of the test platform, with a primary selection of the test's choosing.
// With `primaryLate`, its owner does not hand over the primary selection's text in time.
class PrimaryPasteboard : public SystemPasteboard
{
public:
    std::optional<QString> primary;
    quint64 owner = 0;
    bool primaryLate = false;

    std::optional<QString> selectionText() const override { return primary; }
    quint64 selectionOwner() const override { return owner; }
    void requestContents(bool clipboard, bool selection, QObject* context,
                         std::function<void(const PasteboardContents&)> ready) override
    {
        const bool late = selection && primaryLate;
        SystemPasteboard::requestContents(clipboard, selection, context,
                                          [late, ready](PasteboardContents contents) {
                                              if (late) {
                                                  contents.selectionText.reset();
                                                  contents.selectionUnknown = true;
                                              }
                                              ready(contents);
                                          });
    }
};

// The in-process clipboard, where another program takes the clipboard just before a paste's text is
// written, for the first `refusals` writes of each text named, so that the write does not take: what the X
// server does to a write stamped with an older time than that program's.
class RefusingPasteboard : public SystemPasteboard
{
public:
    QMap<QString, int> refusals;
    int writes = 0;
    static QString takenText() { return QStringLiteral("another program's text"); }

    void setTransientText(const QString& text) override
    {
        ++writes;
        int& left = refusals[text];
        if (left <= 0) {
            SystemPasteboard::setTransientText(text);
            return;
        }
        --left;
        QGuiApplication::clipboard()->setText(takenText());
    }
};
