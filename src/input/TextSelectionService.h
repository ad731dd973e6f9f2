#pragma once

#include "accessibility/Accessibility.h"
#include "pasteboard/Pasteboard.h"
#include "workspace/Workspace.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

class ClipboardTextInsertion;
class KeyInjector;

// What the accessibility bus told about the focused element's selection.
struct AccessibilitySelectionResult
{
    std::optional<QString> text; // present only when not empty
    std::optional<QString> role;
    bool isTextField = false;
    bool isTextualElement = false;
    bool hasTextChildren = false;
    bool hasSelectionAttributes = false;
    bool shouldTryClipboard = false;
    bool accessibilityRestricted = false;
    bool isPasswordField = false;
    // Accessibility answered what is selected (perhaps nothing): the primary selection cannot say better.
    bool selectionAnswered = false;
    // The program is on the bus but names no focused element (a browser that keeps its pages off the bus):
    // accessibility cannot tell what is selected, the primary selection can.
    bool focusUnknown = false;
    // `text` is what the focused table's selected cells (or the one under its cursor) show: the primary
    // selection, which a sheet does not set from its cells, cannot say better.
    bool fromCells = false;
    QString reason;
};

// Reads the text selected in the active application: first through the accessibility bus, then from the
// primary selection of that application, and only as the last resort with a synthetic Ctrl+C (never into a
// terminal, where it would interrupt the running program). The user's clipboard is put back in every format,
// unless they copy something else meanwhile. One capture runs at a time; the others wait their turn.
class TextSelectionService : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const std::optional<QString>& selectedText)>;
    // Runs the accessibility reads off the main thread and hands the result back on it.
    using AccessibilityRunner =
        std::function<void(std::function<AccessibilitySelectionResult()> work,
                           std::function<void(const AccessibilitySelectionResult&)> then)>;

    static constexpr double kCopyPauseSeconds = 0.03;
    static constexpr double kCopyReadSeconds = 0.1;
    static constexpr double kRestoreDelaySeconds = 0.2;
    // How long after answering a program may still take the clipboard because its selection was read.
    static constexpr double kClipboardTakenOnReadSeconds = 0.8;
    // Children of the focused element whose roles say whether it holds text.
    static constexpr int kTextChildrenLookedAt = 5;
    // Selected cells of a table read at most; of a larger selection, these first ones, and a line that says
    // so.
    static constexpr int kCellsRead = 500;

    // `keys` sends the copy chord of the last resort. With `pastes`, the copy takes its turn on the clipboard
    // with dictated pastes: it waits for a paste still on its way, and a paste waits for it.
    explicit TextSelectionService(KeyInjector& keys, ClipboardTextInsertion* pastes = nullptr,
                                  QObject* parent = nullptr);
    ~TextSelectionService() override;

    // The selected text, or none, handed to `done` on the main thread (never before this returns).
    // `done` is dropped with `context`.
    virtual void getSelectedText(QObject* context, Done done);

    void setAccessibilityRunner(AccessibilityRunner runner) { m_runner = std::move(runner); }

    // Applications (WM_CLASS) whose accessibility refused once; grows for the life of the process.
    QSet<QString> accessibilityRestrictedApps;
    static const QStringList& commonCodeEditorPatterns();
    static const QStringList& knownClipboardFallbackApps();

    static bool isCodeEditor(const QString& identifier, const QString& lowercasedName);
    // Whether what accessibility says is selected is what the person selected. Not when it is empty, when it
    // holds object replacement characters (a web page answers with one for each paragraph or link it spans),
    // or when it is shorter than the text the program put on the primary selection (a word processor
    // answers with the part of the selection in the paragraph that has the caret).
    static bool isWholeSelection(const QString& accessibilityText, const std::optional<QString>& primaryText);
    static bool isTextualRole(const std::optional<QString>& role);
    // What cells show, a row's cells apart by tabs and rows on lines of their own, as a copy of them reads.
    static QString cellsText(QList<TableCell> cells);
    // Blocking reads over the accessibility bus; call it off the main thread.
    static AccessibilitySelectionResult getSelectedTextViaAccessibility();

private:
    struct Request
    {
        QPointer<QObject> context;
        Done done;
    };

    void startNext();
    void finish(const std::optional<QString>& text);
    void runAccessibility(std::function<void(const AccessibilitySelectionResult&)> then);
    // The accessibility answer `text`, or the primary selection when it says more; `otherwise` runs when
    // neither can be trusted.
    void takeAccessibilityText(const QString& text, std::function<void()> otherwise);
    // The primary selection's text, when the active application (any connection of its process) owns it
    // and it is not empty.
    void readOwnPrimary(std::function<void(const std::optional<QString>&)> then);
    // What a program may do to the clipboard as its primary selection is read: it is watched from just
    // before the read until the put-back, the person's own copy or kClipboardTakenOnReadSeconds after it.
    struct ReadWatch
    {
        PasteboardContents kept; // the clipboard before the read
        quint64 ownerBefore = 0;
        std::optional<quint64> takesBefore; // the clipboard's claims counted before the read
        bool over = false;
        // What waits for the watch to be over: a copy made after the read.
        QList<std::function<void()>> whenOver;
    };
    // The active program took the clipboard as its primary selection was read: what the clipboard held
    // comes back, when all of it could be read. A claim after that one, or one by another program, is the
    // person's copy: it ends the watch and is left alone.
    void putBackIfTakenOnRead(const std::shared_ptr<ReadWatch>& watch);
    static void endWatch(const std::shared_ptr<ReadWatch>& watch);
    // Runs `next` once the watch of the last primary selection read is over: a copy made while it runs
    // would take the program's claim on the read for its own, or have its own claim taken for that one.
    void afterPrimaryWatch(std::function<void()> next);
    void getSelectedTextViaClipboard(bool primaryAllowed,
                                     std::function<void(const std::optional<QString>&)> then);
    void copySelection(std::function<void(const std::optional<QString>&)> then);
    // `turn` holds the clipboard's turn until the last step is over.
    void copyThroughClipboard(std::function<void(const std::optional<QString>&)> then,
                              std::shared_ptr<void> turn);

    KeyInjector& m_keys;
    ClipboardTextInsertion* m_pastes = nullptr;
    QList<Request> m_requests;
    bool m_running = false;
    std::optional<RunningApplication> m_app;
    // The last primary selection read of the active program was answered, with no text (an answer that
    // did not come in time is not known to be empty).
    bool m_ownPrimaryEmpty = false;
    std::shared_ptr<ReadWatch> m_primaryWatch;
    AccessibilityRunner m_runner;
    QThreadPool m_pool;
};
