#pragma once

#include "accessibility/Accessibility.h"
#include "input/InsertionCallbacks.h"
#include "input/UntypedPhrase.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ClipboardTextInsertion;
class DirectTextInsertion;

// Puts dictated text into a text field of another application: new text through a clipboard paste after
// sentence capitalisation; replacement of earlier text through a cascade of accessibility writes that change
// only the range of the old text. Also finds the focused text element through the accessibility bus.
// Before new text is pasted or earlier text replaced, the focused field is asked, off the main thread,
// whether it hides its text; the phrases wait for their answers in order. Main thread only.
class AccessibilityTextInsertion
{
public:
    AccessibilityTextInsertion(DirectTextInsertion& directTextInsertion,
                               ClipboardTextInsertion& clipboardTextInsertion,
                               QStringList knownRestrictedApps = defaultRestrictedApps());
    ~AccessibilityTextInsertion();

    // Window classes of applications whose fields are written through the clipboard only.
    static QStringList defaultRestrictedApps();

    bool insertText(const QString& text, bool isTemporary, const QString& finalizedText,
                    const UpdateFinalizedText& updateFinalizedText);
    bool replaceTemporaryText(const QString& oldText, const QString& newText, const QString& finalizedText,
                              const UpdateFinalizedText& updateFinalizedText);

    static QString applyCapitalization(const QString& text, bool isTemporary, const QString& finalizedText);
    // a then b, with one space between them unless a is empty or either side already has one.
    static QString spaceJoin(const QString& a, const QString& b);
    // t when f is empty, else f, one space, t.
    static QString finalizedAppend(const QString& t, const QString& f);
    static QString composeFullText(const QString& text, const QString& finalizedText);

    // Finders of the focused element.
    bool requestAccessibilityPermission(bool prompt);
    std::optional<AccessibleElement> findStandardTextField();
    std::optional<AccessibleElement> findEditableElement();
    std::optional<AccessibleElement> findWebTextInput();
    std::optional<AccessibleElement> searchChildrenForFocusedInput(const AccessibleElement& element);
    std::optional<AccessibleElement> getFocusedApplication();
    std::optional<AccessibleElement> findFocusedElement(const AccessibleElement& application);

    // Told each time dictated text is held back from a field that hides its text (a password entry):
    // dictation never goes there, it would show the words as dots and reach whoever reads that field.
    void setHiddenFieldRefused(std::function<void()> refused) { m_hiddenFieldRefused = std::move(refused); }

    // What the focused field is, as far as dictation cares.
    enum class FocusedField
    {
        // An ordinary field, or nothing can tell (the program exposes nothing, the bus is off).
        ordinary,
        hidesItsText,
        // The program exposes its elements, but its focused one did not answer in time.
        noAnswer,
        // No focus event named the field, and the search through the program's elements gave up.
        notFound,
        // A table, or a cell of one, has the focus and no field inside it does: a cell selected, not being
        // edited, as on a spreadsheet's sheet. A paste there replaces the whole cell, so each phrase would
        // take the place of the one before.
        selectedCell,
    };
    // Asks about the focused field: the element the focus events named, when it belongs to the active
    // program (`frontmostPid`), else the one a bounded search finds. Blocking: runs off the main thread.
    static FocusedField askFocusedField(std::optional<AccessibleElement> followed, qint64 frontmostPid);
    // Told with the phrases kept because the focused field did not answer: they are on the clipboard,
    // ready to paste, and nothing was typed.
    void setUnansweredFieldKept(std::function<void(const QString&)> kept)
    {
        m_keptForPaste = std::move(kept);
    }
    // Told with the phrases kept because the focused field could not be found in time.
    void setNotFoundFieldKept(std::function<void(const QString&)> kept) { m_keptNotFound = std::move(kept); }
    // Told with the phrases kept because a cell was selected but not being edited.
    void setSelectedCellKept(std::function<void(const QString&)> kept)
    {
        m_keptSelectedCell = std::move(kept);
    }
    // Told with the phrases kept because no program asked for the clipboard when they were pasted (the
    // focused window ignores the paste keys): nothing was typed, and they are on the clipboard.
    void setUnreadPasteKept(std::function<void(const QString&)> kept) { m_keptNotRead = std::move(kept); }
    // A phrase goes to the window its recording was said in: `window` (the active one as it began; 0: not
    // known, and then wherever the keyboard is).
    void setTargetWindow(quint64 recording, quint64 window);
    // Told with the phrases kept because another window had the keyboard when they were ready: nothing was
    // typed, and they are on the clipboard.
    void setFocusMovedKept(std::function<void(const QString&)> kept) { m_keptFocusMoved = std::move(kept); }
    // Told with the phrases kept because another program held or took the clipboard as they were pasted:
    // nothing was typed; `onClipboard` when they are on the clipboard now, ready to paste.
    void setClipboardTaken(std::function<void(const QString& kept, bool onClipboard)> taken)
    {
        m_clipboardTaken = std::move(taken);
    }
    // Told with the phrases kept because another program, or the person, copied something before the
    // target read the paste: that copy stays on the clipboard, the words are not on it, and the target may
    // have pasted the copy.
    void setPasteTaken(std::function<void(const QString& kept)> taken) { m_pasteTaken = std::move(taken); }
    // A new speaking session: a phrase given from now on starts from the finalized text it is given with,
    // even while phrases of the session before still wait for their answer. What is kept stays kept: a
    // dictation's phrases that could not be typed are all on the clipboard and shown, however many sessions
    // they span.
    void beginSession() { ++m_session; }
    // A new recording starts, or the same one goes on after a device change. The kept words stay: those of
    // one recording are kept together, and a phrase kept from another recording starts them afresh.
    void beginRecording()
    {
        ++m_recordingStarts;
        beginSession();
    }
    // The recording the phrases given from now on were said in; 0 when not known, and then the phrases
    // given between two beginRecording() calls count as one recording's.
    void setPhraseRecording(quint64 recording) { m_phraseRecording = recording; }
    // The words kept (shown, and on the clipboard unless another copy stands there), joined as they would
    // have been typed.
    const QString& keptText() const { return m_kept; }
    // Phrases waiting for the answer about the focused field, or kept and waiting for a paste said before
    // them.
    qsizetype waitingCount() const { return m_waiting.size() + m_keptBehind.size(); }
    // Told each time a phrase has left that line: handed to the paste, kept, or refused.
    void setLeftTheLine(std::function<void()> told) { m_leftTheLine = std::move(told); }
    // Quit: the final phrases not known to be typed, in the order they were given and as they would have been
    // typed, taken out of the way to their field (see ClipboardTextInsertion::quit(), which runs first and
    // puts the person's clipboard back), then those still waiting for the answer about the field. The line
    // is closed: nothing is typed or put on the clipboard after this, and a phrase given later goes to
    // `setAfterQuit`'s callback.
    QList<UntypedPhrase> quit();
    // Told with each final phrase given after quit().
    void setAfterQuit(std::function<void(const QString& phrase)> told) { m_afterQuit = std::move(told); }
    // Told with each phrase as it is kept (not typed: the focus moved, a field that did not answer or read
    // it, a selected cell, another program's copy), before it is on the clipboard and shown: its words go
    // to the disk at once.
    void setPhraseKept(std::function<void(const QString& phrase)> told) { m_phraseKept = std::move(told); }

    // What explains to the user how to switch the accessibility bus on; shown at most once per run.
    static void setPermissionHelp(std::function<void()> show);
    static void resetPermissionHelpForTesting();

    static constexpr int kSearchDepth = 40;
    static constexpr int kSearchNodes = 2000;
    static constexpr int kSearchMs = 500;

    const QStringList& knownRestrictedApps() const { return m_knownRestrictedApps; }

private:
    bool replaceInRestrictedReadApp(const QString& oldText, const QString& text,
                                    const AccessibleElement& element, const QString& finalizedText,
                                    const UpdateFinalizedText& updateFinalizedText);
    bool replaceViaClipboard(const QString& oldText, const QString& newText, const QString& finalizedText,
                             const UpdateFinalizedText& updateFinalizedText);
    bool insertViaClipboardFallback(const QString& text, const QString& finalizedText,
                                    const UpdateFinalizedText& updateFinalizedText);
    std::optional<AccessibleElement> focusedUIElement(const char* applicationFailure);
    // The replacement cascade, once the focused field is known not to hide its text; true when the old text
    // was replaced, false when the new text was pasted after it instead.
    bool replaceAnswered(const QString& oldText, const QString& newText, const QString& finalizedText,
                         const UpdateFinalizedText& updateFinalizedText);
    void pasteAnswered(const QString& text, bool isTemporary, const QString& before,
                       const UpdateFinalizedText& updateFinalizedText,
                       std::function<bool()> stillForTarget = {}, std::function<bool()> withdrawn = {});
    bool searchChildren(const AccessibleElement& element, int depth, int& visited, const QElapsedTimer& clock,
                        std::optional<AccessibleElement>& found);

    // Where the focus is: the element the focus events named last and the active window.
    struct FocusSnapshot
    {
        std::optional<AccessibleElement> followed;
        quint64 window = 0;
        qint64 pid = 0;
        bool operator==(const FocusSnapshot& other) const
        {
            return followed == other.followed && window == other.window;
        }
    };
    static FocusSnapshot focusNow();

    void askNext();
    void answered(FocusedField field, const FocusSnapshot& asked, quint64 round);
    // Just before a phrase goes on the clipboard, and again right before its keys go out: true when the focus
    // is where it was when the phrase was asked about; otherwise that phrase and those handed over after it
    // are asked about again.
    bool stillForTarget(quint64 id);
    // The phrase was asked about again (or its paste is over): its paste no longer stands for it.
    bool isHandedOver(quint64 id) const;
    // The phrases handed over whose keys have not gone out go back in line, first, to be asked about again.
    void askHandedOverAgain();
    // Why a phrase was left on the clipboard instead of being typed.
    enum class KeptBecause
    {
        fieldDidNotAnswer,
        fieldNotFound,
        selectedCell,
        clipboard,
        notRead,
        taken,
        focusMoved
    };
    // Leaves the phrase, after those kept before it, on the clipboard in its turn, and tells why once the
    // clipboard took it, or did not.
    void keep(const QString& text, KeptBecause why, quint64 recording);
    // A phrase given after quit: it goes to the words not typed, never to the keys.
    bool refusedAfterQuit(const QString& text, bool isTemporary, const QString& finalizedText);
    // The recording that phrases given now belong to.
    quint64 recordingOfNextPhrase() const;
    // The recording of a pasted phrase the clipboard tells of.
    quint64 recordingOfPasted(const QString& text);

    DirectTextInsertion& m_directTextInsertion;
    ClipboardTextInsertion& m_clipboardTextInsertion;
    QStringList m_knownRestrictedApps;
    std::function<void()> m_hiddenFieldRefused;
    std::function<void(const QString&)> m_keptForPaste;
    std::function<void(const QString&)> m_keptNotFound;
    std::function<void(const QString&)> m_keptSelectedCell;
    std::function<void(const QString&)> m_keptNotRead;
    std::function<void(const QString&)> m_keptFocusMoved;
    // The window each recent recording was said in, by recording.
    QList<std::pair<quint64, quint64>> m_targetWindows;
    std::function<void(const QString&, bool)> m_clipboardTaken;
    std::function<void(const QString&)> m_pasteTaken;
    std::function<void()> m_leftTheLine;
    std::function<void(const QString&)> m_afterQuit;
    std::function<void(const QString&)> m_phraseKept;
    bool m_quit = false;
    struct Waiting
    {
        QString text; // as transcribed, capitalised when its answer comes
        bool isTemporary = false;
        // The finalized text the caller gave.
        QString finalizedText;
        // Asked for while earlier phrases were waiting: it follows what they left, not `finalizedText`, when
        // they belong to its speaking session.
        bool afterWaiting = false;
        quint64 session = 0;
        UpdateFinalizedText updateFinalizedText;
        // Set for a replacement: the earlier temporary text that this phrase replaces.
        std::optional<QString> replacing;
        quint64 recording = 0;
    };
    // Phrases to paste once the focused field has been asked about, in order; the first is being asked for.
    QList<Waiting> m_waiting;
    // Phrases handed to the clipboard paste whose keys have not gone out yet, in order.
    struct HandedOver
    {
        quint64 id = 0;
        Waiting phrase;
        QString before; // the finalized text it followed
        FocusSnapshot asked;
        // Its text is on the clipboard: the next look at the focus is the one right before its keys.
        bool written = false;
    };
    QList<HandedOver> m_handedOver;
    // Phrases answered as kept while a paste said before them was still on its way, in order.
    struct KeptBehind
    {
        Waiting phrase;
        QString text;
        KeptBecause why = KeptBecause::focusMoved;
    };
    QList<KeptBehind> m_keptBehind;
    // Keeps the phrase answered (as `text`) once the pastes said before it are typed or told; the phrases
    // after it wait for it.
    void keepInOrder(const Waiting& phrase, const QString& text, KeptBecause why);
    // The pastes before the phrases kept in order are over: those phrases are kept now.
    void keepWhatWaitedBehind();
    quint64 m_lastHandedOver = 0;
    // Bumped when phrases are asked about again: an answer of an earlier round is for a phrase no longer
    // first in line.
    quint64 m_round = 0;
    // The finalized text after the last phrase answered: grown by a phrase typed, not by one refused or kept.
    QString m_answeredFinalized;
    // The speaking session of that phrase.
    quint64 m_answeredSession = 0;
    quint64 m_session = 0;
    // The last phrase pasted as final text, and the finalized text before and after it: taken back when the
    // paste turns out not to have typed it.
    struct Pasted
    {
        QString text;
        QString before;
        QString after;
        UpdateFinalizedText updateFinalizedText;
    };
    std::optional<Pasted> m_lastPasted;
    bool m_asking = false;
    quint64 m_phraseRecording = 0;
    quint64 m_recordingStarts = 0;
    // The recording of the phrase answered last, and the recordings of the phrases pasted (the latest few),
    // in order.
    quint64 m_answeredRecording = 0;
    QList<std::pair<QString, quint64>> m_pastedRecordings;
    QString m_kept;
    // The recording whose words are kept.
    quint64 m_keptRecording = 0;
    // What the last kept phrase followed: the next phrase kept in the same speaking session, with nothing
    // typed between, reads on from the kept words as it would have in the field.
    quint64 m_keptSession = 0;
    QString m_keptFollowing;
    // Answers come back to this object's thread while it lives.
    QObject m_context;
};
