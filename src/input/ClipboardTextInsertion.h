#pragma once

#include "input/PersonsClipboard.h"
#include "input/PrimarySelectionGuard.h"
#include "input/UntypedPhrase.h"
#include "pasteboard/Pasteboard.h"
#include "scheduler/Scheduler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class KeyInjector;

// Puts text into the focused field of another application the way a user pastes it: the text goes on the
// clipboard and a synthetic Ctrl+V (Ctrl+Shift+V in terminals) follows. Terminals of the xterm family paste
// only the primary selection, with Shift+Insert: there the text goes on the primary selection too, and that
// is put back the same way. Around each paste the user's clipboard is kept aside and put back 0.2 s after the
// target has read the last paste, unless something else has been copied meanwhile. Keeping it aside asks the
// program that owns the clipboard for its formats without waiting on the main thread, for at most
// Pasteboard::kContentsLimitSeconds. Pastes go strictly one after another: nothing new goes on the clipboard
// until the target has read the previous paste and then asked nothing more for kRestoreDelaySeconds (a
// browser reads one paste more than once, and goes on asking while the paste is under way), within
// kReadLimitSeconds of the read, or kReadLimitSeconds after its keys went out if it never read; the
// clipboard is put back only after the last one. The primary selection is kept aside with the clipboard: when
// another program has copied a paste's text to it, the text it held before comes back. Only the program the
// keys went to proves a paste by reading: a clipboard keeper that copies every new clipboard is served, and
// the paste waits on. A copy made before the target has read (by the person, or by a tool that takes the
// clipboard at Ctrl+V) stands: it is read whole and held back behind an empty text until the target has read,
// so that nothing of it is pasted when Talvo hears of it first, then it comes back as the user's clipboard
// would; the phrase is told as not typed. A target that reads before Talvo hears of the copy pastes the copy:
// that race is the target's. A paste its target did not read by the end of kReadLimitSeconds was pasted
// nowhere, whoever else asked for it (a keeper, a manager): it is told as not typed too, and stays on the
// clipboard in place of the user's. Other work (takeTurn) waits while the user's clipboard is aside. What the
// person's clipboard held, and what comes back of it, is PersonsClipboard's to keep; this class says when.
// Main thread only.
class ClipboardTextInsertion : public QObject
{
    Q_OBJECT
public:
    static constexpr double kRestoreDelaySeconds = 0.2;
    static constexpr double kSelectAllPauseSeconds = 0.1;
    // How long a paste's text stays on the clipboard for a target not seen reading it, before the next paste
    // or the user's clipboard replaces it. A busy machine can take more than a second to hand the keys to the
    // target, which reads the clipboard only then.
    static constexpr double kReadLimitSeconds = 2.0;
    // How long the paste keys wait for a terminal to ask the new clipboard for its formats: GNOME's terminal
    // ignores its paste keys until it has learned them.
    static constexpr double kFormatsLimitSeconds = 0.5;
    // How much longer than a read of the clipboard a paste's read limit waits for the answer about another
    // program that took the clipboard just before the limit.
    static constexpr double kLossAnswerMarginSeconds = 0.05;
    // The longest a paste waits for its target's read once its keys went out.
    static constexpr double kReadBoundSeconds =
        kReadLimitSeconds + Pasteboard::kContentsLimitSeconds + kLossAnswerMarginSeconds;
    static constexpr int kWriteAttempts = PersonsClipboard::kWriteAttempts;

    // Where the pastes stand. Only in `idle` are the person's clipboard and primary selection in their
    // place (or left to a text kept there, or to what another program copied since), with nothing under
    // way and nothing in line. Each state that waits for something ends its wait within a bound of its own.
    enum class State
    {
        idle,
        // The clipboard is being kept aside; pastes wait for it (for at most
        // Pasteboard::kContentsLimitSeconds).
        saving,
        // Select-all went out; the paste keys follow kSelectAllPauseSeconds later.
        selectingAll,
        // A terminal's paste keys wait for it to ask the new clipboard for its formats, kFormatsLimitSeconds
        // at most.
        waitingForFormats,
        // The paste keys wait for the manager to take the text back, kFormatsLimitSeconds at most.
        waitingForManager,
        // A paste's text is on the clipboard, its keys go out or went out, and its target has not read it
        // yet (kReadLimitSeconds at most once they went, and the answer about another program that took the
        // clipboard just before then).
        pasting,
        // The target has read the last paste and may read it again: whatever comes next waits, up to
        // kReadLimitSeconds after the read.
        holdingAfterRead,
        // The person's clipboard comes back kRestoreDelaySeconds after the paste, or work waits in line for
        // it.
        restoring,
        // The clipboard is read to see whether a manager took the pasted text back, to put the person's
        // content back over it.
        checkingTakeBack,
        // Other work has the clipboard (takeTurn) until it says it is done.
        turn,
        // The person's clipboard is back; the primary selection is watched for a manager's late copy of a
        // pasted text (PrimarySelectionGuard), kWatchSeconds at most.
        watchingSelection
    };
    Q_ENUM(State)

    // `keys` sends the paste and select-all chords.
    explicit ClipboardTextInsertion(KeyInjector& keys, QObject* parent = nullptr);

    // Keeps the clipboard aside; while a restore is pending the first saved content is kept.
    void saveClipboard();
    // Puts the saved content back, if the clipboard still holds the text we pasted, and empties the slot.
    void restoreClipboard();

    // True when the paste went out or waits for the clipboard to be kept aside; false when no keys can be
    // sent at all, or when the clipboard did not take the text (no keys are sent then; the text is told as
    // not typed either way).
    // `stillForTarget`, when given, is asked just before the text goes on the clipboard, and again right
    // before its keys go out, after every wait (a terminal's formats, a manager's take-back, modifier keys
    // held): false leaves this paste out (its sender has it again) and goes on with the next. `withdrawn`,
    // when given, tells that its sender has taken it back while it waited in line: quit leaves it to the
    // sender.
    bool insertText(const QString& text, bool preserveClipboard, std::function<bool()> stillForTarget = {},
                    std::function<bool()> withdrawn = {});
    bool replaceAllText(const QString& text, bool preserveClipboard);

    bool simulatePaste();
    bool simulateSelectAll();

    // Leaves text on the clipboard for the user to paste, in line behind the pastes asked for before it: no
    // keys go out, and the user's clipboard, kept aside first, is not put back over it until quit. `done`
    // tells whether the clipboard took it.
    void keepText(const QString& text, std::function<void(bool onClipboard)> done);
    // Told with a paste's text that the clipboard did not take: no keys went out, nothing of it was typed. A
    // text kept from inside the call goes before the pastes still waiting.
    void setNotTyped(std::function<void(const QString& text)> told) { m_notTyped = std::move(told); }
    // Told with a paste's text when another program (or the person, copying) took the clipboard before the
    // target read it: the phrase was not typed, and the target may have pasted that program's text if it
    // read before Talvo heard of the loss. The copy made stands: it is not emptied, and it is what the
    // clipboard holds once the pastes are over. Nothing is put on the clipboard from inside the call.
    void setTaken(std::function<void(const QString& text)> told) { m_taken = std::move(told); }
    // Told with a paste's text that its target did not read before kReadLimitSeconds ran out: nothing of it
    // was pasted. It stays on the clipboard, where a target that reads later still finds it, and the
    // user's clipboard is not put back over it. A text kept from inside the call goes before the pastes
    // still waiting.
    void setNotRead(std::function<void(const QString& text)> told) { m_notRead = std::move(told); }
    // Gives other work on the clipboard (a selection copied with Ctrl+C) its turn: `work` runs, with
    // `context` alive, once the pastes asked for before it are read and the user's clipboard is back; the
    // pastes asked for after it wait until it calls `done`.
    void takeTurn(QObject* context, std::function<void(std::function<void()> done)> work);

    State state() const { return m_state; }
    // Idle, the person's clipboard and primary selection in place: nothing of the pastes will change them
    // any more.
    bool isIdle() const { return state() == State::idle; }
    // Nothing is left that quit() does not finish at once: idle, or only the watch on the primary
    // selection.
    bool isDoneButForTheWatch() const
    {
        return m_state == State::idle || m_state == State::watchingSelection;
    }
    // Quit, as one event of the pastes: every wait ends, nothing runs from here on, and the person's
    // clipboard and primary selection give way back to what they held before, wherever a text of Talvo's (a
    // paste's, a copy held back, a text kept there) or a manager's copy of one still stands in their place.
    // Returns the phrases not known to be typed, in the order they were given: the paste on the clipboard
    // whose keys wait for a terminal or a manager, or went out without its target reading it (it may read
    // later: marked), then those still in line. A text only kept for the person is not among them (its sender
    // has its words), nor other work. Afterwards the line is closed: what is handed in is refused, and
    // nothing goes on the clipboard. Another program's clipboard is read only where something of the person's
    // was kept aside, and then within Pasteboard::kContentsLimitSeconds.
    QList<UntypedPhrase> quit();
    bool hasQuit() const { return m_quit; }

    bool hasStoredClipboard() const { return m_clipboard.hasStoredClipboard(); }
    const ClipboardSnapshot& originalClipboardContent() const
    {
        return m_clipboard.originalClipboardContent();
    }
    bool isRestorePending() const { return m_state == State::restoring; }
    // The clipboard is being read to see whether a manager took a pasted text back, to put the user's
    // content back over it.
    bool isPuttingBack() const { return m_state == State::checkingTakeBack; }
    // The clipboard is being kept aside; pastes wait for it.
    bool isSaving() const { return m_state == State::saving; }
    // A paste's text is on the clipboard and its target has not read it yet.
    bool isPasting() const
    {
        return m_state == State::selectingAll || m_state == State::waitingForFormats ||
               m_state == State::waitingForManager || m_state == State::pasting;
    }
    // Pastes asked for that have not gone out yet.
    qsizetype waitingCount() const { return m_waiting.size(); }
    // A paste is under way or in line whose phrase is not yet typed or told: what is kept after it waits for
    // it, to stay in the order said.
    bool hasPastesUnderWay() const;

Q_SIGNALS:
    // A state was entered (the same one again too: a wait begun afresh); also told (as `idle`) whenever work
    // handed in while idle was done at once.
    void stateChanged(ClipboardTextInsertion::State state);

private:
    // Tells stateChanged once the outermost event that entered a state is over.
    class StateNotice
    {
    public:
        explicit StateNotice(ClipboardTextInsertion* machine);
        ~StateNotice();
        StateNotice(const StateNotice&) = delete;
        StateNotice& operator=(const StateNotice&) = delete;

    private:
        QPointer<ClipboardTextInsertion> m_machine;
        bool m_outermost;
        quint64 m_entries;
    };

    struct Paste
    {
        QString text;
        bool replaceAll = false;
        bool preserveClipboard = true;
        bool pastesPrimary = false;
        std::function<bool()> stillForTarget;
        std::function<bool()> withdrawn;
        // Set for a text only left on the clipboard (keepText), told whether the clipboard took it.
        std::function<void(bool)> kept;
        // Set for other work on the clipboard (takeTurn).
        QPointer<QObject> turnContext;
        std::function<void(std::function<void()>)> turn;
    };

    bool paste(const Paste& paste);
    bool startNext();
    bool run(const Paste& paste);
    // A terminal pasting the clipboard: its paste keys go out once it has asked for the new clipboard's
    // formats, or kFormatsLimitSeconds later.
    bool waitsForFormats() const;
    void sendPasteOnceFormatsAsked();
    // Beside a manager that takes every new clipboard back as its own: the paste keys go out once it has
    // taken this paste's text back, or kFormatsLimitSeconds later. A browser drops a paste whose clipboard
    // changes owner while it reads it.
    void sendPasteOnceTakenBack();
    // The keys of paste `number`, held back for the manager, go out now.
    void sendWaitingKeys(quint64 number);
    // The paste's keys went out (`ok`) or could not be sent.
    void pasteSent(bool ok);
    // The paste's text is done with; the user's clipboard comes back `restoreAfter` seconds later unless
    // another paste follows. After the target's `read`, nothing else goes on the clipboard for
    // `restoreAfter` seconds, and the user's clipboard comes back only then.
    void pasteDone(double restoreAfter, bool read = false);
    // The read limit of the paste on the clipboard ran out.
    void readLimitReached();
    // The target asked for the clipboard again after reading the paste: it is not done with it yet.
    void targetStillAsking();
    // Another program took the clipboard after the target had read paste `number`.
    void takenAfterRead(quint64 number);
    // Reads what the person copied in the field, unless the paste it was copied during is over.
    void readPersonsCopy(quint64 number);
    // The target has been quiet for the delay after its read: what comes next may change the clipboard.
    void nextPasteDue();
    // What comes after a paste: the next paste at once, else the user's clipboard `restoreAfter` seconds
    // later.
    void followPaste(double restoreAfter);
    // Something has the clipboard to itself: what comes next waits for it.
    bool isBusy() const
    {
        return m_state == State::saving || isPasting() || m_state == State::holdingAfterRead ||
               m_state == State::turn;
    }
    // The one way the state changes: the timer of the state left (or entered again) ends with it.
    void enter(State next);
    // Arms the timer of the current state, in place of the one it had.
    void arm(double seconds, std::function<void()> expired);
    // Nothing under way: idle, or watching the primary selection while its guard has a watch.
    void rest();
    // Runs the work of a turn; true when it still holds the clipboard.
    bool runTurn(const Paste& entry);
    void scheduleRestore(double seconds);
    // Sends the paste chord; `sent` runs once the keys went out (or failed to). `stillWanted` is asked right
    // before they go.
    bool sendPaste(std::function<void(bool)> sent, std::function<bool()> stillWanted = {});
    // Sends the keys of the paste on the clipboard; what comes of them is about that paste only.
    bool sendPasteKeys();
    // Sends them, or tells the phrase as not typed when no keys can be sent, and ends the paste.
    void sendPasteKeysOrGiveUp();
    // Right before paste `number`'s keys go out: false when they no longer belong there (the paste was told
    // as not typed, or its window lost the keyboard and its sender has it again); the paste then ends
    // without them.
    bool keysStillWanted(quint64 number);
    // The paste in progress still stands for its phrase: not told, nor left out, nor taken back by its
    // sender.
    bool pasteStandsForItsPhrase() const;
    bool keep(const Paste& paste);
    void tellNotTyped(const QString& text);
    void tell(const std::function<void(const QString&)>& told, const QString& text);
    // The read limit of the paste on the clipboard ran out and its target did not read its text (or a
    // manager's copy of it): the text stays, told as not read, for keys still to come.
    void leaveUnread();
    // Watches the clipboard taken from Talvo while nothing is pasted: the person copying in the field, or a
    // manager taking back a text kept for a busy field.
    void watchLossAtRest();
    // Reads the clipboard to see whether a manager holds the text kept for a busy field.
    void readKeptTakeBack(quint64 number);
    // The field of a text left unread read it (or a manager's copy of it) late.
    void lateRead();
    // Another program took the clipboard while paste `number` was on it.
    void clipboardLost(quint64 number);
    // It was not the pasted text that the new owner holds.
    void takenBeforeRead(const QString& text, const PasteboardContents& contents);
    // The clipboard is read to see whether a manager took the pasted text back, to put the person's content
    // back over it.
    void checkTakeBack();
    // Other work waits while the person's clipboard is aside under a text of Talvo's, or while a manager's
    // take-back of one is looked for: it would take the text for the person's clipboard.
    bool personsClipboardAside() const;

    KeyInjector& m_keys;
    PersonsClipboard m_clipboard;
    // Counts the checks for a manager's take-back: an answer to one the machine has left is told apart.
    quint64 m_putBackCheck = 0;
    // A copy made during the paste waits behind an empty text until the target has read.
    bool m_copyHeldBack = false;
    // The paste in progress goes through the primary selection.
    bool m_pastesPrimary = false;
    State m_state = State::idle;
    // The timer of the current state (none: 0); it ends when the state does.
    Scheduler::TimerId m_timer = 0;
    // requestContents() is running; an answer given inside it is taken by the caller.
    bool m_requesting = false;
    bool m_pastePreserves = false;
    // The paste in progress: its text, and whether its keys were handed to the injector, and went out.
    QString m_pasteText;
    std::function<bool()> m_pasteStillForTarget;
    // The paste in progress was told as not typed (kept and written by its sender); or its keys were held
    // back because its window lost the keyboard, and its sender has it again. Either way quit does not hand
    // it back, and no keys of it go out.
    bool m_pasteTold = false;
    bool m_pasteWithdrawn = false;
    // Its sender's word that it has taken the paste in progress back while the paste waited.
    std::function<bool()> m_pasteTakenBackBySender;
    bool m_keysSent = false;
    bool m_keysDelivered = false;
    // What the keys are sent for: keys still queued when it goes are not sent.
    std::unique_ptr<QObject> m_keysContext;
    // A manager took the last paste's text back as its own copy.
    bool m_managerTakesBack = false;
    // A text was left unread with its keys out: its field may still read it.
    bool m_awaitingLateRead = false;
    // When the target read the last paste.
    double m_readAt = 0;
    // The target asked for the clipboard again after reading the last paste.
    bool m_targetAskedAfterRead = false;
    // Counts the pastes written: an answer about an earlier paste, arriving late, is told apart by it.
    quint64 m_pasteNumber = 0;
    // The paste whose clipboard another program took, while what it holds is being read (none: 0).
    quint64 m_lossRead = 0;
    QList<Paste> m_waiting;
    std::function<void(const QString&)> m_notTyped;
    std::function<void(const QString&)> m_notRead;
    std::function<void(const QString&)> m_taken;
    // Inside m_notTyped or m_notRead: a text kept goes first.
    bool m_telling = false;
    // quit() has run: the line is closed.
    bool m_quit = false;
    // Tells a turn's `done` from a later turn's.
    quint64 m_turnNumber = 0;
    // Events under way, outermost first: the state is told when the last one ends.
    int m_events = 0;
    // Counts the states entered.
    quint64 m_entries = 0;
};
