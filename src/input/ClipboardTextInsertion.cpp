#include "input/ClipboardTextInsertion.h"

#include "input/InsertionLog.h"
#include "keys/KeyInjector.h"
#include "log/Log.h"
#include "workspace/Workspace.h"

#include <QScopedValueRollback>
#include <QStringList>
#include <algorithm>

#include <optional>
#include <utility>

TALVO_LOGGING_CATEGORY(lcClipboardTextInsertion, "ClipboardTextInsertion")

namespace {

// How the focused application pastes: most with Ctrl+V, terminals with Ctrl+Shift+V, Emacs the clipboard
// with Shift+Insert, and the xterm family only the primary selection, with Shift+Insert.
enum class PasteRoad
{
    clipboard,
    terminalClipboard,
    clipboardWithShiftInsert,
    primarySelection
};

// A program in which Ctrl+V does something else and Shift+Insert pastes the clipboard, told by its window
// class: Emacs scrolls a screen at Ctrl+V, and yanks at Shift+Insert as at Ctrl+Y, taking the clipboard.
// Shift+Insert stays a yank under the common Vim-like key sets, where Ctrl+Y scrolls.
bool pastesClipboardWithShiftInsert(const RunningApplication& application)
{
    static const QStringList programs = {QStringLiteral("emacs")};
    return programs.contains(application.wmInstance.toLower()) ||
           programs.contains(application.wmClass.toLower());
}

PasteRoad pasteRoad()
{
    const auto frontmost = Workspace::shared().frontmostApplication();
    if (frontmost && pastesClipboardWithShiftInsert(*frontmost))
        return PasteRoad::clipboardWithShiftInsert;
    if (!frontmost || !frontmost->isTerminal())
        return PasteRoad::clipboard;
    return frontmost->pastesPrimarySelection() ? PasteRoad::primarySelection : PasteRoad::terminalClipboard;
}

KeyChord pasteChord(bool primary)
{
    if (primary)
        return KeyChord::insertSelection();
    switch (pasteRoad()) {
    case PasteRoad::terminalClipboard:
        return KeyChord::terminalPaste();
    case PasteRoad::clipboardWithShiftInsert:
        return KeyChord::insertSelection();
    case PasteRoad::clipboard:
    case PasteRoad::primarySelection:
        break;
    }
    return KeyChord::paste();
}

} // namespace

ClipboardTextInsertion::ClipboardTextInsertion(KeyInjector& keys, QObject* parent)
    : QObject(parent)
    , m_keys(keys)
{
    connect(&m_clipboard, &PersonsClipboard::selectionWatchEnded, this, [this] {
        const StateNotice notice(this);
        if (m_state == State::watchingSelection)
            enter(State::idle);
    });
}

ClipboardTextInsertion::StateNotice::StateNotice(ClipboardTextInsertion* machine)
    : m_machine(machine)
    , m_outermost(machine->m_events++ == 0)
    , m_entries(machine->m_entries)
{}

ClipboardTextInsertion::StateNotice::~StateNotice()
{
    if (!m_machine)
        return;
    --m_machine->m_events;
    if (!m_outermost)
        return;
    const State now = m_machine->m_state;
    if (m_machine->m_entries != m_entries || now == State::idle)
        Q_EMIT m_machine->stateChanged(now);
}

void ClipboardTextInsertion::enter(State next)
{
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
    m_timer = 0;
    m_state = next;
    ++m_entries;
}

void ClipboardTextInsertion::rest()
{
    enter(State::idle);
    if (!m_clipboard.watchesSelection())
        return;
    enter(State::watchingSelection);
    arm(PrimarySelectionGuard::kWatchSeconds, [this] {
        const StateNotice notice(this);
        m_clipboard.endSelectionWatch();
        enter(State::idle);
    });
    watchLossAtRest();
}

void ClipboardTextInsertion::watchLossAtRest()
{
    Pasteboard::shared().watchTransientTextLost(this, [this, number = m_pasteNumber] {
        if (number != m_pasteNumber)
            return;
        // The person copying in the field takes the clipboard from Talvo: what they copied is theirs wherever
        // a manager copies it, the words just typed included, also while the next paste keeps it aside (not
        // in a turn of other work, whose own copy it is).
        if (m_state != State::turn && m_clipboard.ownedByFocusedProgram()) {
            if (m_state != State::watchingSelection)
                m_clipboard.personCopiesInField();
            readPersonsCopy(number);
            return;
        }
        // A manager taking the text kept for a busy field back as its own: the field's late read is of its
        // copy.
        if (m_awaitingLateRead)
            readKeptTakeBack(number);
    });
}

void ClipboardTextInsertion::readKeptTakeBack(quint64 number)
{
    Pasteboard::shared().requestContents(
        true, false, this, [this, number, text = m_clipboard.keptText()](const PasteboardContents& contents) {
            if (number == m_pasteNumber && m_awaitingLateRead && !text.isEmpty() &&
                contents.clipboard.text() == text && !m_clipboard.ownedByFocusedProgram())
                m_clipboard.takenBackByOwner();
        });
}

void ClipboardTextInsertion::lateRead()
{
    const StateNotice notice(this);
    m_awaitingLateRead = false;
    // Something else has the clipboard now, or waits for it: what it set aside is right already, and quit
    // puts the person's copy back over the kept text.
    if (!isDoneButForTheWatch() || !m_waiting.isEmpty() || !m_clipboard.bringBackFromUnderKept())
        return;
    Log::console(lcClipboardTextInsertion(),
                 QStringLiteral("📋 The field read the text left for it late: the clipboard comes back"));
    // At once: its read was answered (or reached the manager that serves it), and a paste that came in the
    // meantime would keep aside the text left in place of the person's copy.
    restoreClipboard();
    if (m_state == State::idle)
        rest();
}

void ClipboardTextInsertion::arm(double seconds, std::function<void()> expired)
{
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
    m_timer = Scheduler::shared().after(seconds, this, [this, expired = std::move(expired)] {
        m_timer = 0;
        expired();
    });
}

QList<UntypedPhrase> ClipboardTextInsertion::quit()
{
    const StateNotice notice(this);
    QList<UntypedPhrase> untyped;
    Pasteboard& pasteboard = Pasteboard::shared();
    // The paste on the clipboard, unless its target read it (a read told only now counts) or a copy held back
    // told it as not typed already.
    if (isPasting() && !m_copyHeldBack && pasteStandsForItsPhrase() && !m_pasteText.isEmpty() &&
        !(m_keysDelivered && m_clipboard.readByTarget()))
        untyped.append({m_pasteText, m_keysDelivered});
    // Keys still waiting to go out (for the person to let go of a modifier) would paste what comes back now.
    m_keysContext.reset();
    for (const Paste& waiting : std::as_const(m_waiting))
        if (!waiting.turn && !waiting.kept && !(waiting.withdrawn && waiting.withdrawn()))
            untyped.append({waiting.text, false});
    m_waiting.clear();
    m_quit = true;
    enter(State::idle);
    pasteboard.watchTransientTextRead(nullptr, {});
    pasteboard.watchTransientTextLost(nullptr, {});
    pasteboard.watchFormatsAsked(nullptr, {});
    pasteboard.watchTargetRequests(nullptr, {});
    pasteboard.watchLateRead(nullptr, {});
    m_awaitingLateRead = false;
    // An answer still on its way is about work that is over.
    ++m_pasteNumber;
    ++m_turnNumber;
    m_clipboard.quit();
    return untyped;
}

bool ClipboardTextInsertion::hasPastesUnderWay() const
{
    if (isPasting() && pasteStandsForItsPhrase())
        return true;
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(), [](const Paste& waiting) {
        return !waiting.turn && !waiting.kept && !(waiting.withdrawn && waiting.withdrawn());
    });
}

bool ClipboardTextInsertion::pasteStandsForItsPhrase() const
{
    // Its sender may have taken the phrase back (to ask about its field again) while its keys wait.
    return !m_pasteTold && !m_pasteWithdrawn && !(m_pasteTakenBackBySender && m_pasteTakenBackBySender());
}

void ClipboardTextInsertion::saveClipboard()
{
    const StateNotice notice(this);
    if (m_state == State::saving)
        return;
    const std::optional<PersonsClipboard::Parts> parts = m_clipboard.partsToSetAside(m_pastesPrimary);
    if (!parts)
        return;
    // The paste that follows puts the restore back in line.
    enter(State::saving);
    m_requesting = true;
    m_clipboard.setAside(*parts, [this] {
        const StateNotice notice(this);
        enter(State::idle);
        // An answer given at once is taken by the paste that asked; a later one lets the waiting pastes go.
        if (!m_requesting)
            startNext();
    });
    m_requesting = false;
}

void ClipboardTextInsertion::restoreClipboard()
{
    const StateNotice notice(this);
    enter(State::idle);
    m_clipboard.restoreClipboard([this] { checkTakeBack(); });
}

void ClipboardTextInsertion::checkTakeBack()
{
    const quint64 number = m_pasteNumber;
    enter(State::checkingTakeBack);
    m_clipboard.checkTakeBack(
        [this, number] { return number == m_pasteNumber; },
        [this, number, check = ++m_putBackCheck](const std::optional<ClipboardSnapshot>& original) {
            const StateNotice notice(this);
            const bool current = number == m_pasteNumber;
            const bool checking = m_state == State::checkingTakeBack && check == m_putBackCheck;
            if (!original) {
                if (checking) {
                    rest();
                    startNext();
                }
                return;
            }
            // A paste begun meanwhile has the clipboard to itself; it saves the user's content in place of
            // the text the manager holds.
            if (!current || !checking) {
                Log::console(lcClipboardTextInsertion(),
                             QStringLiteral("📋 A paste began before the clipboard was put back: it puts the "
                                            "clipboard back after it"));
                return;
            }
            rest();
            m_managerTakesBack = true;
            m_clipboard.putBackOverTakeBack(*original);
            startNext();
        });
}

bool ClipboardTextInsertion::personsClipboardAside() const
{
    return m_state == State::checkingTakeBack || m_clipboard.asideUnderTransientText();
}

void ClipboardTextInsertion::scheduleRestore(double seconds)
{
    enter(State::restoring);
    arm(seconds, [this] {
        const StateNotice notice(this);
        restoreClipboard();
        startNext();
    });
}

bool ClipboardTextInsertion::sendPaste(std::function<void(bool)> sent, std::function<bool()> stillWanted)
{
    const KeyChord chord = pasteChord(m_pastesPrimary);
    if (!m_keysContext)
        m_keysContext = std::make_unique<QObject>();
    const bool posted = m_keys.send(
        chord, m_keysContext.get(),
        [sent = std::move(sent)](bool ok) {
            if (!ok)
                Log::console(lcClipboardTextInsertion(),
                             QStringLiteral("⚠️ Failed to create key down event"));
            if (sent)
                sent(ok);
        },
        std::move(stillWanted));
    if (!posted) {
        Log::console(lcClipboardTextInsertion(), QStringLiteral("⚠️ Failed to create key down event"));
        return false;
    }
    Log::console(lcClipboardTextInsertion(), QStringLiteral("📋 Simulated CMD+V paste action"));
    // Which keys stood for it: they differ between ordinary applications and terminals.
    Log::console(lcClipboardTextInsertion(), QStringLiteral("📋 Paste keys: ") + chord.name);
    return true;
}

bool ClipboardTextInsertion::sendPasteKeys()
{
    const quint64 number = m_pasteNumber;
    m_keysSent = sendPaste(
        [this, number](bool ok) {
            if (number == m_pasteNumber)
                pasteSent(ok);
        },
        [this, number] { return keysStillWanted(number); });
    return m_keysSent;
}

void ClipboardTextInsertion::sendPasteKeysOrGiveUp()
{
    if (sendPasteKeys())
        return;
    tellNotTyped(m_pasteText);
    pasteDone(kRestoreDelaySeconds);
}

bool ClipboardTextInsertion::keysStillWanted(quint64 number)
{
    if (number != m_pasteNumber || !isPasting() || m_pasteWithdrawn)
        return false;
    // Another program's copy took the phrase's place: the keys would paste that copy.
    const bool told = m_pasteTold;
    // The window the phrase was said in still has the keyboard, after whatever the keys waited for.
    if (!told && (!m_pasteStillForTarget || m_pasteStillForTarget())) {
        // The keys go: the sender's last look is done, and the phrase is this paste's from here on.
        m_pasteTakenBackBySender = {};
        return true;
    }
    Log::console(
        lcClipboardTextInsertion(),
        told ? QStringLiteral("📋 The paste was told as not typed: its keys are not sent")
             : QStringLiteral("📋 The paste is no longer for the focused field: its keys are not sent"));
    m_pasteWithdrawn = true;
    // Not from inside the key injector: the paste ends in the next turn, and what follows goes on.
    Scheduler::shared().after(0, this, [this, number] {
        const StateNotice notice(this);
        if (number == m_pasteNumber)
            pasteDone(kRestoreDelaySeconds);
    });
    return false;
}

bool ClipboardTextInsertion::simulatePaste()
{
    return sendPaste({});
}

bool ClipboardTextInsertion::simulateSelectAll()
{
    if (!m_keysContext)
        m_keysContext = std::make_unique<QObject>();
    if (!m_keys.send(KeyChord::selectAll(), m_keysContext.get(), {})) {
        Log::console(lcClipboardTextInsertion(), QStringLiteral("⚠️ Failed to create key down event"));
        return false;
    }
    Log::console(lcClipboardTextInsertion(), QStringLiteral("📋 Simulated CMD+A select all action"));
    return true;
}

bool ClipboardTextInsertion::insertText(const QString& text, bool preserveClipboard,
                                        std::function<bool()> stillForTarget, std::function<bool()> withdrawn)
{
    InsertionLog::withText(lcClipboardTextInsertion(), QStringLiteral("📋 Inserting text via clipboard: "),
                           text);
    return paste({text, false, preserveClipboard, pasteRoad() == PasteRoad::primarySelection,
                  std::move(stillForTarget), std::move(withdrawn)});
}

bool ClipboardTextInsertion::replaceAllText(const QString& text, bool preserveClipboard)
{
    InsertionLog::withText(lcClipboardTextInsertion(),
                           QStringLiteral("📋 Updating entire text via clipboard: "), text);
    return paste({text, true, preserveClipboard, pasteRoad() == PasteRoad::primarySelection});
}

bool ClipboardTextInsertion::paste(const Paste& paste)
{
    const StateNotice notice(this);
    if (m_quit) {
        Log::console(lcClipboardTextInsertion(),
                     QStringLiteral("📋 Quit has begun: nothing more goes on the clipboard"));
        if (paste.kept)
            paste.kept(false);
        return false;
    }
    const bool idle = !isBusy() && m_waiting.isEmpty();
    m_waiting.append(paste);
    return idle ? startNext() : true;
}

void ClipboardTextInsertion::takeTurn(QObject* context, std::function<void(std::function<void()> done)> work)
{
    const StateNotice notice(this);
    Paste entry;
    entry.preserveClipboard = false;
    entry.turnContext = context;
    entry.turn = std::move(work);
    paste(entry);
}

bool ClipboardTextInsertion::runTurn(const Paste& entry)
{
    if (!entry.turnContext)
        return false;
    enter(State::turn);
    const quint64 number = ++m_turnNumber;
    entry.turn([this, guard = QPointer<ClipboardTextInsertion>(this), number] {
        if (!guard || m_state != State::turn || number != m_turnNumber)
            return;
        const StateNotice notice(this);
        enter(State::idle);
        startNext();
    });
    return m_state == State::turn && number == m_turnNumber;
}

bool ClipboardTextInsertion::startNext()
{
    std::optional<bool> first;
    while (!m_waiting.isEmpty() && !isBusy()) {
        const Paste next = m_waiting.first();
        if (next.turn) {
            // Other work waits for the user's clipboard to be back, as it would change what comes back.
            if (m_state == State::restoring || personsClipboardAside()) {
                // Nothing else brings it back: it comes back now, and the work follows.
                if (m_state == State::idle)
                    scheduleRestore(kRestoreDelaySeconds);
                break;
            }
            m_waiting.removeFirst();
            runTurn(next);
            continue;
        }
        m_pastesPrimary = next.pastesPrimary;
        // Its sender has it again: it is left out without keeping the clipboard aside for it.
        if (next.preserveClipboard && !(next.withdrawn && next.withdrawn())) {
            saveClipboard();
            if (m_state == State::saving)
                break;
        }
        m_waiting.removeFirst();
        const bool posted = run(next);
        if (!first)
            first = posted;
    }
    if (m_state == State::idle)
        rest();
    return first.value_or(true);
}

void ClipboardTextInsertion::keepText(const QString& text, std::function<void(bool onClipboard)> done)
{
    const StateNotice notice(this);
    // The person's clipboard is kept aside first, so that it can come back at quit.
    Paste entry{text, false, true, false, {}, {}, std::move(done)};
    if (m_telling && !m_quit) {
        // Told from inside a paste that was not typed: it goes before the pastes waiting behind that one,
        // and runs when that paste is over.
        m_waiting.prepend(std::move(entry));
        return;
    }
    paste(entry);
}

bool ClipboardTextInsertion::keep(const Paste& paste)
{
    enter(State::idle);
    m_pastesPrimary = false;
    ++m_pasteNumber;
    const bool took = m_clipboard.keepText(paste.text);
    if (took && m_awaitingLateRead)
        watchLossAtRest();
    if (paste.kept)
        paste.kept(took);
    return took;
}

void ClipboardTextInsertion::tellNotTyped(const QString& text)
{
    tell(m_notTyped, text);
}

void ClipboardTextInsertion::tell(const std::function<void(const QString&)>& told, const QString& text)
{
    // Every tell is about the paste in progress: once told, quit does not hand it back, and no keys of it go.
    // A phrase its sender has taken back is the sender's to keep: told there, not here again.
    const bool takenBack = m_pasteTakenBackBySender && m_pasteTakenBackBySender();
    m_pasteTold = true;
    if (!told || takenBack)
        return;
    const QScopedValueRollback telling(m_telling, true);
    told(text);
}

void ClipboardTextInsertion::leaveUnread()
{
    const QString text = m_clipboard.transientText();
    Log::console(
        lcClipboardTextInsertion(),
        QStringLiteral("⚠️ No program asked for the pasted text in time: nothing pasted, the text "
                       "stays on the clipboard"));
    m_clipboard.leaveTextOnClipboard();
    // A field whose program was busy as its keys came reads for them late; the person's copy comes back
    // then.
    m_awaitingLateRead = true;
    Pasteboard::shared().watchLateRead(this, [this] { lateRead(); });
    tell(m_notRead, text);
}

void ClipboardTextInsertion::clipboardLost(quint64 number)
{
    const StateNotice notice(this);
    if (number != m_pasteNumber || !isPasting())
        return;
    const QString text = m_clipboard.transientText();
    // The target read the phrase before the copy came (before its read was watched for, the keys just
    // out): the phrase went in, and the copy, newer than the clipboard kept aside, stays once the paste
    // is over.
    const bool read = m_clipboard.readByFocusedProgram();
    // The field took it: the person copied there (a manager may take their copy on before it is read).
    const bool inField = m_clipboard.ownedByFocusedProgram();
    m_lossRead = number;
    Pasteboard::shared().requestContents(
        true, false, this, [this, number, text, read, inField](const PasteboardContents& contents) {
            const StateNotice notice(this);
            if (m_lossRead == number)
                m_lossRead = 0;
            if (number != m_pasteNumber || !isPasting())
                return;
            // The person's copy of the words in the field is theirs, not a manager's take-back.
            const bool takenBack =
                !text.isEmpty() && contents.clipboard.text() == text && !m_clipboard.ownedByFocusedProgram();
            // The person copied in the field, maybe the words of a phrase typed before this one: wherever a
            // manager copies them, they are theirs.
            if ((inField || m_clipboard.ownedByFocusedProgram()) && contents.clipboard.text())
                m_clipboard.personCopied(*contents.clipboard.text());
            if (takenBack) {
                // A manager that takes every new clipboard back holds the same text: the target pastes it
                // all the same, and the user's clipboard kept aside is still theirs to come back.
                m_managerTakesBack = true;
                // The field's read of the manager's copy is seen where the X server records it.
                m_clipboard.takenBackByOwner();
                Log::console(
                    lcClipboardTextInsertion(),
                    QStringLiteral("📋 Another program holds the pasted text now, the paste goes on"));
                sendWaitingKeys(number);
                if (read)
                    pasteDone(kRestoreDelaySeconds, true);
                return;
            }
            if (read) {
                Log::console(lcClipboardTextInsertion(),
                             QStringLiteral("📋 Another program took the clipboard after the paste was read"));
                m_clipboard.forgetSavedClipboard();
                pasteDone(kRestoreDelaySeconds, true);
                return;
            }
            takenBeforeRead(text, contents);
        });
}

void ClipboardTextInsertion::takenBeforeRead(const QString& text, const PasteboardContents& contents)
{
    // A terminal that pastes the primary selection finds the phrase there still: the copy takes nothing of
    // the paste, which goes on. The copy is newer than the clipboard kept aside, and stays.
    if (m_pastesPrimary && m_clipboard.holdsTransientSelection()) {
        m_clipboard.forgetSavedClipboard();
        Log::console(lcClipboardTextInsertion(),
                     QStringLiteral("📋 Another program took the clipboard during a paste of the primary "
                                    "selection: the paste goes on, the copy stays"));
        return;
    }
    // What was copied now (by the person or a program) is newer than the clipboard kept aside: it is the one
    // that stays once the pastes are over.
    const bool readWhole = !contents.clipboardUnknown && contents.leftOut.isEmpty();
    // A copy already held back: the phrase was told then.
    const bool toldBefore = m_copyHeldBack;
    if (m_pastePreserves && readWhole) {
        // The target has not read yet: until it has, it finds an empty text rather than that program's, and
        // the copy comes back after it, as the clipboard kept aside would have.
        m_clipboard.holdBackCopy(contents.clipboard);
        m_copyHeldBack = true;
        // A later copy before the target's read is newer still: it is held back the same way.
        Pasteboard::shared().watchTransientTextLost(
            this, [this, number = m_pasteNumber] { clipboardLost(number); });
        Log::console(lcClipboardTextInsertion(),
                     QStringLiteral("⚠️ Another program took the clipboard before the paste was read: "
                                    "nothing of it pasted, its copy comes back after the paste"));
    } else {
        // Not all of it could be read: the copy is left as it is, and what the target pastes is its own.
        m_clipboard.forgetSavedClipboard();
        Log::console(lcClipboardTextInsertion(),
                     QStringLiteral("⚠️ Another program took the clipboard before the paste was read: "
                                    "its copy is left as it is"));
    }
    if (!toldBefore)
        tell(m_taken, text);
}

bool ClipboardTextInsertion::run(const Paste& paste)
{
    if (paste.kept)
        return keep(paste);
    m_pastesPrimary = paste.pastesPrimary;
    const bool preserveClipboard = paste.preserveClipboard;
    if (paste.stillForTarget && !paste.stillForTarget()) {
        Log::console(lcClipboardTextInsertion(),
                     QStringLiteral("📋 The paste is no longer for the focused field"));
        if (preserveClipboard && m_clipboard.letGoOfUnusedSave())
            return true;
        // The person's clipboard comes back unless another paste follows at once.
        if (preserveClipboard && (m_waiting.isEmpty() || m_waiting.first().turn))
            scheduleRestore(kRestoreDelaySeconds);
        return true;
    }
    enter(State::idle);
    // The text left for a busy field gives way to this paste: what it sets aside is that text, which comes
    // back after it.
    if (std::exchange(m_awaitingLateRead, false))
        Pasteboard::shared().watchLateRead(nullptr, {});
    const quint64 number = ++m_pasteNumber;
    m_copyHeldBack = false;
    m_keysSent = false;
    m_keysDelivered = false;
    m_pasteText = paste.text;
    m_pasteStillForTarget = paste.stillForTarget;
    m_pasteTakenBackBySender = paste.withdrawn;
    m_pasteTold = false;
    m_pasteWithdrawn = false;
    if (!m_clipboard.writePaste(paste.text, preserveClipboard, m_pastesPrimary)) {
        // The paste keys would paste what another program holds instead.
        Log::console(lcClipboardTextInsertion(),
                     QStringLiteral("⚠️ The clipboard did not take the text: nothing pasted"));
        if (m_clipboard.hasSomethingAside())
            restoreClipboard();
        tellNotTyped(paste.text);
        return false;
    }
    m_pastePreserves = preserveClipboard;
    Pasteboard::shared().watchTransientTextLost(this, [this, number] { clipboardLost(number); });
    if (!paste.replaceAll && m_managerTakesBack) {
        sendPasteOnceTakenBack();
        return true;
    }
    if (!paste.replaceAll && waitsForFormats()) {
        sendPasteOnceFormatsAsked();
        return true;
    }
    if (!paste.replaceAll) {
        enter(State::pasting);
        const bool posted = sendPasteKeys();
        if (!posted && m_state == State::pasting) {
            enter(State::idle);
            if (preserveClipboard)
                scheduleRestore(kRestoreDelaySeconds);
            tellNotTyped(paste.text);
        }
        return posted;
    }
    if (!simulateSelectAll()) {
        Log::console(lcClipboardTextInsertion(), QStringLiteral("⚠️ Failed to select all text"));
        if (preserveClipboard)
            restoreClipboard();
        tellNotTyped(paste.text);
        return false;
    }
    // The pause lets the target apply the selection before the paste; it runs on the scheduler, not as a
    // sleep of the main thread.
    enter(State::selectingAll);
    arm(kSelectAllPauseSeconds, [this] {
        const StateNotice notice(this);
        enter(State::pasting);
        sendPasteKeysOrGiveUp();
    });
    return true;
}

bool ClipboardTextInsertion::waitsForFormats() const
{
    return !m_pastesPrimary && pasteRoad() == PasteRoad::terminalClipboard;
}

void ClipboardTextInsertion::sendPasteOnceFormatsAsked()
{
    const quint64 number = m_pasteNumber;
    auto send = [this, number] {
        const StateNotice notice(this);
        if (number != m_pasteNumber || m_state != State::waitingForFormats)
            return;
        Pasteboard::shared().watchFormatsAsked(nullptr, {});
        enter(State::pasting);
        sendPasteKeysOrGiveUp();
    };
    enter(State::waitingForFormats);
    arm(kFormatsLimitSeconds, send);
    Pasteboard::shared().watchFormatsAsked(this, send);
}

void ClipboardTextInsertion::sendPasteOnceTakenBack()
{
    const quint64 number = m_pasteNumber;
    enter(State::waitingForManager);
    arm(kFormatsLimitSeconds, [this, number] {
        const StateNotice notice(this);
        // The manager has gone, or takes this clipboard back later than it used to.
        m_managerTakesBack = false;
        sendWaitingKeys(number);
    });
}

void ClipboardTextInsertion::sendWaitingKeys(quint64 number)
{
    const StateNotice notice(this);
    if (number != m_pasteNumber || m_state != State::waitingForManager)
        return;
    enter(State::pasting);
    sendPasteKeysOrGiveUp();
}

void ClipboardTextInsertion::pasteSent(bool ok)
{
    const StateNotice notice(this);
    // Read already (before the keys were told sent), or given up.
    if (m_state != State::pasting)
        return;
    if (!ok) {
        // No keys reached the target, so nothing will read the text: the next paste need not wait for it, and
        // the phrase was not typed.
        tellNotTyped(m_pasteText);
        pasteDone(kRestoreDelaySeconds);
        return;
    }
    m_keysDelivered = true;
    // The target reads the clipboard once it has the keys; until then neither the next paste nor the user's
    // clipboard may take the text's place. A target never seen reading has had its time when the limit ends.
    arm(kReadLimitSeconds, [this] { readLimitReached(); });
    // The delay after a read leaves the target time to ask for more of the text's formats. A read of an
    // earlier paste told only now (its time was up in the same turn) does not end this one.
    Pasteboard::shared().watchTransientTextRead(this, [this, number = m_pasteNumber] {
        if (number == m_pasteNumber)
            pasteDone(kRestoreDelaySeconds, true);
    });
}

void ClipboardTextInsertion::readLimitReached()
{
    const StateNotice notice(this);
    // Another program took the clipboard a moment ago and what it holds is being read: that answer, within
    // its own bound, tells whether the phrase was taken (or a manager holds it) before the paste ends.
    if (m_lossRead == m_pasteNumber) {
        arm(Pasteboard::kContentsLimitSeconds + kLossAnswerMarginSeconds, [this] {
            m_lossRead = 0;
            readLimitReached();
        });
        return;
    }
    // The program the keys went to did not read the text, which is still ours: it did not paste (it is
    // busy, or ignores the keys). A keeper's or a manager's look at the new clipboard types nothing.
    const bool onSelection = m_pastesPrimary && m_clipboard.holdsTransientSelection();
    if (!m_copyHeldBack && !m_clipboard.readByTarget()) {
        // A manager's copy of the text, whose reads are seen, is the text: a busy field's keys, still to be
        // read, must find it, not the person's copy.
        if (m_clipboard.holdsTransientText() ||
            (!m_pastesPrimary && m_clipboard.holdsTransientTextOrCopy())) {
            leaveUnread();
        } else if (onSelection) {
            // Another program has the clipboard (a copy, or a manager's take-back of the text): it comes
            // back as after any paste, and the text is told as not read.
            Log::console(
                lcClipboardTextInsertion(),
                QStringLiteral("⚠️ The terminal did not paste the primary selection in time: nothing "
                               "pasted"));
            tell(m_notRead, m_pasteText);
        } else if ((m_pastesPrimary || m_clipboard.copiedOverCopy()) && !m_pasteTold) {
            // A paste of the primary selection whose clipboard another program took, and whose selection
            // the person (or another program) took too: what the terminal pasted was theirs. Or a manager's
            // copy of the text, whose reads were seen, that another copy has replaced before the field
            // read: what it pastes now is that copy.
            tell(m_taken, m_pasteText);
        }
    }
    pasteDone(0);
}

void ClipboardTextInsertion::pasteDone(double restoreAfter, bool read)
{
    const StateNotice notice(this);
    if (!isPasting())
        return;
    Pasteboard::shared().watchTransientTextRead(nullptr, {});
    Pasteboard::shared().watchTransientTextLost(nullptr, {});
    // A browser reads one paste more than once, and its later reads must still find this text: after a read
    // nothing new goes on the clipboard until the same delay has passed, whether or not anything waits yet.
    if (read) {
        // A browser goes on asking for the clipboard while its paste is under way, and drops the paste
        // when the clipboard changes before it is done; on a busy machine that takes longer than the
        // delay. Each of its requests starts the delay afresh, up to kReadLimitSeconds after the read.
        m_readAt = Scheduler::shared().uptime();
        m_targetAskedAfterRead = false;
        enter(State::holdingAfterRead);
        arm(restoreAfter, [this] { nextPasteDue(); });
        Pasteboard::shared().watchTargetRequests(this, [this] { targetStillAsking(); });
        Pasteboard::shared().watchTransientTextLost(
            this, [this, number = m_pasteNumber] { takenAfterRead(number); });
        return;
    }
    enter(State::idle);
    followPaste(restoreAfter);
}

void ClipboardTextInsertion::takenAfterRead(quint64 number)
{
    if (number != m_pasteNumber || !m_clipboard.ownedByFocusedProgram())
        return;
    // The field that read the paste took the clipboard: the person copied there, maybe the very words. A
    // manager that takes their copy on holds it as theirs, not as a paste to undo.
    m_clipboard.personCopiesInField();
    readPersonsCopy(number);
}

void ClipboardTextInsertion::readPersonsCopy(quint64 number)
{
    Pasteboard::shared().requestContents(true, false, this,
                                         [this, number](const PasteboardContents& contents) {
                                             if (number == m_pasteNumber && contents.clipboard.text())
                                                 m_clipboard.personCopied(*contents.clipboard.text());
                                         });
}

void ClipboardTextInsertion::targetStillAsking()
{
    const StateNotice notice(this);
    if (m_state != State::holdingAfterRead || Scheduler::shared().uptime() - m_readAt >= kReadLimitSeconds)
        return;
    m_targetAskedAfterRead = true;
    arm(kRestoreDelaySeconds, [this] { nextPasteDue(); });
}

void ClipboardTextInsertion::nextPasteDue()
{
    const StateNotice notice(this);
    // A browser reads a paste twice, the second time a while after the first, asking for the clipboard's
    // formats in between, and drops the paste when the clipboard has changed by its second read; a busy
    // machine can make that while longer than the quiet delay. A target still asking after a single read is
    // given until its second one, within the read limit.
    // Less than a millisecond left is none: the hold ends rather than wait for a sliver of time, again and
    // again.
    const double left = kReadLimitSeconds - (Scheduler::shared().uptime() - m_readAt);
    if (m_targetAskedAfterRead && m_clipboard.readsByFocusedProgram() < 2 && left >= 0.001) {
        arm(std::min(kRestoreDelaySeconds, left), [this] { nextPasteDue(); });
        return;
    }
    Pasteboard::shared().watchTargetRequests(nullptr, {});
    enter(State::idle);
    followPaste(0);
}

void ClipboardTextInsertion::followPaste(double restoreAfter)
{
    // Other work on the clipboard waits for the user's clipboard to be back; another paste follows at once.
    if (!m_waiting.isEmpty() && !m_waiting.first().turn) {
        startNext();
        return;
    }
    if (m_pastePreserves)
        scheduleRestore(restoreAfter);
    else
        startNext();
}
