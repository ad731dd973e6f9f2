#include "input/AccessibilityTextInsertion.h"

#include "input/ClipboardTextInsertion.h"
#include "input/InsertionLog.h"
#include "log/Log.h"
#include "pasteboard/Pasteboard.h"
#include "workspace/Workspace.h"

#include <memory>

#include <QApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <algorithm>

TALVO_LOGGING_CATEGORY(lcAccessibilityTextInsertion, "AccessibilityTextInsertion")

namespace {

bool isSpaceSeparatorOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceSeparatorOrTab(text.at(start)))
        ++start;
    while (end > start && isSpaceSeparatorOrTab(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

qsizetype firstGraphemeLength(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype next = finder.toNextBoundary();
    return next > 0 ? next : std::min<qsizetype>(1, text.size());
}

// Where the old text stands: after the finalized text when the value begins with it, else its last
// occurrence.
std::optional<qsizetype> locateOldText(const QString& value, const QString& oldText,
                                       const QString& finalizedText)
{
    if (oldText.isEmpty())
        return std::nullopt;
    if (!finalizedText.isEmpty() && value.startsWith(finalizedText)) {
        const qsizetype after = value.indexOf(oldText, finalizedText.size());
        if (after >= 0)
            return after;
    }
    const qsizetype last = value.lastIndexOf(oldText);
    return last >= 0 ? std::optional<qsizetype>(last) : std::nullopt;
}

void log(const QString& line)
{
    Log::console(lcAccessibilityTextInsertion(), line);
}

QString code(const Error& error)
{
    return QString::number(error.code);
}

} // namespace

AccessibilityTextInsertion::AccessibilityTextInsertion(DirectTextInsertion& directTextInsertion,
                                                       ClipboardTextInsertion& clipboardTextInsertion,
                                                       QStringList knownRestrictedApps)
    : m_directTextInsertion(directTextInsertion)
    , m_clipboardTextInsertion(clipboardTextInsertion)
    , m_knownRestrictedApps(std::move(knownRestrictedApps))
{
    m_clipboardTextInsertion.setNotTyped(
        [this](const QString& text) { keep(text, KeptBecause::clipboard, recordingOfPasted(text)); });
    m_clipboardTextInsertion.setNotRead(
        [this](const QString& text) { keep(text, KeptBecause::notRead, recordingOfPasted(text)); });
    m_clipboardTextInsertion.setTaken(
        [this](const QString& text) { keep(text, KeptBecause::taken, recordingOfPasted(text)); });
    QObject::connect(&m_clipboardTextInsertion, &ClipboardTextInsertion::stateChanged, &m_context,
                     [this] { keepWhatWaitedBehind(); });
}

AccessibilityTextInsertion::~AccessibilityTextInsertion()
{
    m_clipboardTextInsertion.setNotTyped({});
    m_clipboardTextInsertion.setNotRead({});
    m_clipboardTextInsertion.setTaken({});
}

void AccessibilityTextInsertion::setTargetWindow(quint64 recording, quint64 window)
{
    // Enough for the recordings whose phrases can still be on their way.
    constexpr qsizetype remembered = 16;
    m_targetWindows.append({recording, window});
    if (m_targetWindows.size() > remembered)
        m_targetWindows.removeFirst();
}

quint64 AccessibilityTextInsertion::recordingOfNextPhrase() const
{
    // Not known: the recordings are told apart by their starts, from the top of the range down.
    return m_phraseRecording != 0 ? m_phraseRecording : ~m_recordingStarts;
}

quint64 AccessibilityTextInsertion::recordingOfPasted(const QString& text)
{
    // Pastes go one after another: those before the one told of are over.
    for (qsizetype at = 0; at < m_pastedRecordings.size(); ++at) {
        if (m_pastedRecordings.at(at).first == text) {
            const quint64 recording = m_pastedRecordings.at(at).second;
            m_pastedRecordings.remove(0, at + 1);
            return recording;
        }
    }
    return m_answeredRecording;
}

void AccessibilityTextInsertion::keep(const QString& text, KeptBecause why, quint64 recording)
{
    // A paste that did not type its phrase leaves no trace in what later phrases follow, unless a later
    // phrase has gone in since.
    if ((why == KeptBecause::clipboard || why == KeptBecause::notRead || why == KeptBecause::taken) &&
        m_lastPasted && m_lastPasted->text == text && m_answeredFinalized == m_lastPasted->after) {
        m_answeredFinalized = m_lastPasted->before;
        if (m_lastPasted->updateFinalizedText)
            m_lastPasted->updateFinalizedText(m_answeredFinalized);
        m_lastPasted.reset();
    }
    if (recording != m_keptRecording) {
        m_kept.clear();
        m_keptRecording = recording;
    }
    // On the disk at once: whatever is copied over the clipboard later, the words stay.
    // The paste told of is over: its phrase is no longer on its way.
    if ((why == KeptBecause::clipboard || why == KeptBecause::notRead || why == KeptBecause::taken) &&
        !m_handedOver.isEmpty() && m_handedOver.first().written)
        m_handedOver.removeFirst();
    if (m_phraseKept)
        m_phraseKept(text);
    m_kept = spaceJoin(m_kept, text);
    m_keptSession = m_answeredSession;
    m_keptFollowing = m_answeredFinalized;
    if (why == KeptBecause::taken) {
        // The clipboard holds what another program (or the person) copied: that stays, and the words are
        // shown instead.
        if (m_pasteTaken)
            m_pasteTaken(m_kept);
        return;
    }
    m_clipboardTextInsertion.keepText(
        m_kept, [this, guard = QPointer<QObject>(&m_context), kept = m_kept, why](bool onClipboard) {
            if (!guard)
                return;
            if (why == KeptBecause::fieldDidNotAnswer && onClipboard) {
                if (m_keptForPaste)
                    m_keptForPaste(kept);
            } else if (why == KeptBecause::fieldNotFound && onClipboard) {
                if (m_keptNotFound)
                    m_keptNotFound(kept);
            } else if (why == KeptBecause::selectedCell && onClipboard) {
                if (m_keptSelectedCell)
                    m_keptSelectedCell(kept);
            } else if (why == KeptBecause::notRead && onClipboard) {
                if (m_keptNotRead)
                    m_keptNotRead(kept);
            } else if (why == KeptBecause::focusMoved && onClipboard) {
                if (m_keptFocusMoved)
                    m_keptFocusMoved(kept);
            } else if (m_clipboardTaken) {
                m_clipboardTaken(kept, onClipboard);
            }
        });
}

QStringList AccessibilityTextInsertion::defaultRestrictedApps()
{
    // The Cursor editor, and mail composers whose bodies do not take accessibility writes reliably.
    return {QStringLiteral("Cursor"), QStringLiteral("thunderbird"), QStringLiteral("Thunderbird"),
            QStringLiteral("Evolution"), QStringLiteral("Geary")};
}

QString AccessibilityTextInsertion::spaceJoin(const QString& a, const QString& b)
{
    if (a.isEmpty() || a.endsWith(QLatin1Char(' ')) || b.startsWith(QLatin1Char(' ')))
        return a + b;
    return a + QLatin1Char(' ') + b;
}

QString AccessibilityTextInsertion::finalizedAppend(const QString& t, const QString& f)
{
    return f.isEmpty() ? t : f + QLatin1Char(' ') + t;
}

QString AccessibilityTextInsertion::composeFullText(const QString& text, const QString& finalizedText)
{
    return spaceJoin(finalizedText, text);
}

QString AccessibilityTextInsertion::applyCapitalization(const QString& text, bool isTemporary,
                                                        const QString& finalizedText)
{
    if (isTemporary || text.isEmpty())
        return text;
    const QString previous = trimmedSpacesAndTabs(finalizedText);
    const bool sentenceStart = previous.isEmpty() || previous.endsWith(QLatin1Char('.')) ||
                               previous.endsWith(QLatin1Char('!')) || previous.endsWith(QLatin1Char('?'));
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    const QString firstWord = space < 0 ? text : text.left(space);
    static const QStringList kept = {QStringLiteral("I"), QStringLiteral("I'll"), QStringLiteral("I'd"),
                                     QStringLiteral("I'm"), QStringLiteral("I've")};
    if (kept.contains(firstWord)) {
        InsertionLog::withText(lcAccessibilityTextInsertion(),
                               QStringLiteral("💬 (Accessibility) Preserved capitalization for common word: "),
                               firstWord);
        return text;
    }
    const qsizetype length = firstGraphemeLength(text);
    const QString first = text.left(length);
    const QString rest = text.mid(length);
    if (sentenceStart) {
        const QString result = first.toUpper() + rest;
        InsertionLog::withText(lcAccessibilityTextInsertion(),
                               QStringLiteral("💬 (Accessibility) Capitalized first letter: "), result,
                               QStringLiteral(" (previous ended with sentence punctuation)"));
        return result;
    }
    if (first == first.toUpper()) {
        const QString result = first.toLower() + rest;
        InsertionLog::withTexts(lcAccessibilityTextInsertion(),
                                QStringLiteral("💬 (Accessibility) Forced lowercase for first letter: "),
                                result, QStringLiteral(" (previous: "), previous, QStringLiteral(")"));
        return result;
    }
    InsertionLog::withTexts(lcAccessibilityTextInsertion(),
                            QStringLiteral("💬 (Accessibility) Keeping original case: "), text,
                            QStringLiteral(" (previous: "), previous, QStringLiteral(")"));
    return text;
}

bool AccessibilityTextInsertion::insertText(const QString& text, bool isTemporary,
                                            const QString& finalizedText,
                                            const UpdateFinalizedText& updateFinalizedText)
{
    if (m_quit)
        return refusedAfterQuit(text, isTemporary, finalizedText);
    log(QStringLiteral("🔤 Accessibility: Temporarily using clipboard paste for all text insertion until text "
                       "field identification is improved"));
    // Phrases still waiting for their answer come before this one: it is capitalised once they are typed,
    // refused or kept, after what actually went in.
    m_waiting.append(Waiting{text, isTemporary, finalizedText, !m_waiting.isEmpty(), m_session,
                             updateFinalizedText, std::nullopt, recordingOfNextPhrase()});
    askNext();
    return true;
}

AccessibilityTextInsertion::FocusedField
AccessibilityTextInsertion::askFocusedField(std::optional<AccessibleElement> followed, qint64 frontmostPid)
{
    Accessibility& ax = Accessibility::shared();
    if (!ax.isEnabled())
        return FocusedField::ordinary;
    auto unanswered = [](const Error& error) {
        return error.code == int(AccessibilityError::CannotComplete);
    };
    std::optional<AccessibleElement> element;
    if (followed && frontmostPid != 0) {
        if (const auto owner = ax.processOf(*followed); owner && *owner == frontmostPid)
            element = followed;
    }
    if (!element) {
        // No focus event from the active program yet (it had the focus before Talvo listened): the program
        // is asked which element has the focus, still off the main thread.
        const auto application = ax.focusedApplication();
        if (!application)
            return FocusedField::ordinary; // not on the bus: nothing can tell
        const auto found = ax.focusedElement(*application);
        if (!found) {
            if (Accessibility::isSearchLimit(found.error()))
                return FocusedField::notFound;
            return unanswered(found.error()) ? FocusedField::noAnswer : FocusedField::ordinary;
        }
        element = *found;
    }
    const auto role = ax.role(*element);
    if (!role)
        return unanswered(role.error()) ? FocusedField::noAnswer : FocusedField::ordinary;
    if (*role == QLatin1String("AXSecureTextField"))
        return FocusedField::hidesItsText;
    // The table itself has the focus while its selected cell is not being edited; a cell being edited hands
    // the focus to its editor. A cell that takes text where its caret is (a page's editable cell) is a field.
    if (*role == QLatin1String("AXTable") || *role == QLatin1String("AXTreeTable"))
        return FocusedField::selectedCell;
    if (*role == QLatin1String("AXTableCell")) {
        const auto editable = ax.isEditable(*element);
        if (!editable)
            return unanswered(editable.error()) ? FocusedField::noAnswer : FocusedField::ordinary;
        return *editable ? FocusedField::ordinary : FocusedField::selectedCell;
    }
    return FocusedField::ordinary;
}

AccessibilityTextInsertion::FocusSnapshot AccessibilityTextInsertion::focusNow()
{
    FocusSnapshot now;
    now.followed = Accessibility::shared().lastFocusedElement();
    if (const auto frontmost = Workspace::shared().frontmostApplication()) {
        now.window = frontmost->window;
        now.pid = frontmost->pid;
    }
    // A menu of Talvo's own (the tray's, where Talvo draws it) holds the keyboard while the window under it
    // still reads as active: keys sent now would reach the menu.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        if (const QWidget* popup = QApplication::activePopupWidget()) {
            now.window = popup->winId();
            now.pid = QCoreApplication::applicationPid();
        }
    return now;
}

void AccessibilityTextInsertion::askNext()
{
    // Behind a phrase kept in order, the next waits too: nothing overtakes it.
    if (m_asking || m_waiting.isEmpty() || !m_keptBehind.isEmpty())
        return;
    m_asking = true;
    const FocusSnapshot asked = focusNow();
    auto field = std::make_shared<FocusedField>(FocusedField::ordinary);
    Accessibility::shared().askInBackground(
        &m_context,
        [followed = asked.followed, pid = asked.pid, field] { *field = askFocusedField(followed, pid); },
        [this, field, asked, round = m_round] { answered(*field, asked, round); });
}

QList<UntypedPhrase> AccessibilityTextInsertion::quit()
{
    m_quit = true;
    QList<UntypedPhrase> untyped = m_clipboardTextInsertion.quit();
    m_handedOver.clear();
    for (const KeptBehind& kept : std::as_const(m_keptBehind))
        untyped.append({kept.text, false});
    m_keptBehind.clear();
    // Capitalised as answered() would have, each after what the one before it left.
    QString before = m_answeredFinalized;
    quint64 session = m_answeredSession;
    for (const Waiting& phrase : std::as_const(m_waiting)) {
        if (phrase.isTemporary)
            continue;
        const QString after =
            phrase.afterWaiting && phrase.session == session ? before : phrase.finalizedText;
        const QString text = applyCapitalization(phrase.text, false, after);
        untyped.append({text, false});
        before = finalizedAppend(text, after);
        session = phrase.session;
    }
    m_waiting.clear();
    // An answer still on its way is for a phrase no longer in line.
    ++m_round;
    m_asking = false;
    return untyped;
}

bool AccessibilityTextInsertion::refusedAfterQuit(const QString& text, bool isTemporary,
                                                  const QString& finalizedText)
{
    if (isTemporary || text.trimmed().isEmpty())
        return false;
    log(QStringLiteral("⚠️ Quit has begun: a phrase that comes now is kept with the words not typed"));
    if (m_afterQuit)
        m_afterQuit(applyCapitalization(text, false, finalizedText));
    return false;
}

void AccessibilityTextInsertion::keepInOrder(const Waiting& phrase, const QString& text, KeptBecause why)
{
    // A phrase said before this one is still on its way to the field: typed, or kept after all, it comes
    // first. This one waits for it, so that the kept words, the panel and the file read as said.
    if (m_keptBehind.isEmpty() && !m_clipboardTextInsertion.hasPastesUnderWay()) {
        keep(text, why, phrase.recording);
        return;
    }
    log(QStringLiteral("📋 The dictated text is kept after the paste before it"));
    m_keptBehind.append({phrase, text, why});
}

void AccessibilityTextInsertion::keepWhatWaitedBehind()
{
    if (m_quit || m_keptBehind.isEmpty() || m_clipboardTextInsertion.hasPastesUnderWay())
        return;
    for (const KeptBehind& kept : std::exchange(m_keptBehind, {})) {
        keep(kept.text, kept.why, kept.phrase.recording);
        if (m_leftTheLine)
            m_leftTheLine();
    }
    askNext();
}

bool AccessibilityTextInsertion::isHandedOver(quint64 id) const
{
    return std::any_of(m_handedOver.cbegin(), m_handedOver.cend(),
                       [id](const HandedOver& handed) { return handed.id == id; });
}

bool AccessibilityTextInsertion::stillForTarget(quint64 id)
{
    qsizetype at = 0;
    while (at < m_handedOver.size() && m_handedOver.at(at).id != id)
        ++at;
    if (at == m_handedOver.size())
        return false; // asked about again already
    // Handed over earlier, their pastes are over: left out without asking, or their keys could not go.
    m_handedOver.remove(0, at);
    if (m_handedOver.first().asked == focusNow()) {
        // Looked at before its text went on the clipboard; the second look is right before its keys.
        if (m_handedOver.first().written)
            m_handedOver.removeFirst();
        else
            m_handedOver.first().written = true;
        return true;
    }
    log(QStringLiteral("🔁 The focus moved since the field was asked about: asking again"));
    askHandedOverAgain();
    return false;
}

void AccessibilityTextInsertion::askHandedOverAgain()
{
    // Not typed after all: the phrases are asked about again, in their order, before those still waiting,
    // and each follows what actually went in.
    const HandedOver& first = m_handedOver.first();
    m_answeredFinalized = first.before;
    m_answeredSession = first.phrase.session;
    if (!first.phrase.isTemporary && first.phrase.updateFinalizedText)
        first.phrase.updateFinalizedText(first.before);
    QList<Waiting> again;
    for (const HandedOver& handed : std::as_const(m_handedOver))
        again.append(handed.phrase);
    m_handedOver.clear();
    // Those kept behind them were said after them: asked about again after them.
    for (const KeptBehind& kept : std::as_const(m_keptBehind))
        again.append(kept.phrase);
    m_keptBehind.clear();
    for (Waiting& waiting : m_waiting)
        waiting.afterWaiting = true;
    for (Waiting& waiting : again)
        waiting.afterWaiting = true;
    m_waiting = again + m_waiting;
    // A question still out is for a phrase that is no longer first.
    ++m_round;
    m_asking = false;
    // Not from inside the paste that asked.
    QMetaObject::invokeMethod(
        &m_context, [this] { askNext(); }, Qt::QueuedConnection);
}

void AccessibilityTextInsertion::answered(FocusedField field, const FocusSnapshot& asked, quint64 round)
{
    if (round != m_round)
        return; // its phrase is asked about again; askNext() has been called for it
    m_asking = false;
    if (m_waiting.isEmpty())
        return;
    const Waiting phrase = m_waiting.takeFirst();
    // Told once the phrase is where it goes.
    const auto left = qScopeGuard([this] {
        if (m_leftTheLine)
            m_leftTheLine();
    });
    // A phrase of a new speaking session begins afresh, whatever the session before left.
    const bool followsWaiting = phrase.afterWaiting && phrase.session == m_answeredSession;
    const QString before = followsWaiting ? m_answeredFinalized : phrase.finalizedText;
    // Only what goes into the field counts as typed.
    m_answeredFinalized = before;
    m_answeredSession = phrase.session;
    m_answeredRecording = phrase.recording;
    // Another window has the keyboard than the one the dictation was said in (another program's, or one of
    // Talvo's own): the phrase is not typed there.
    quint64 target = 0;
    for (const auto& [recording, window] : std::as_const(m_targetWindows))
        if (recording == phrase.recording)
            target = window;
    const bool elsewhere = target != 0 && asked.window != target;
    if (phrase.replacing && field == FocusedField::ordinary && !elsewhere) {
        replaceAnswered(*phrase.replacing, phrase.text, before,
                        [this, caller = phrase.updateFinalizedText](const QString& finalized) {
                            m_answeredFinalized = finalized;
                            if (caller)
                                caller(finalized);
                        });
        askNext();
        return;
    }
    const bool keeps = elsewhere || field == FocusedField::selectedCell || field == FocusedField::noAnswer ||
                       field == FocusedField::notFound;
    const bool readsOnFromKept = keeps && !m_kept.isEmpty() && m_keptRecording == phrase.recording &&
                                 m_keptSession == phrase.session && m_keptFollowing == before;
    const QString text =
        applyCapitalization(phrase.text, phrase.isTemporary, readsOnFromKept ? m_kept : before);
    if (elsewhere && !m_handedOver.isEmpty()) {
        // Phrases said before it are still on their way to the window that lost the keyboard: they are kept
        // first, in the order they were said.
        m_waiting.prepend(phrase);
        askHandedOverAgain();
        return;
    }
    if (elsewhere) {
        log(QStringLiteral(
            "⚠️ Another window has the keyboard than the one the dictation was said in: the "
            "dictated text is kept on the clipboard, ready to paste"));
        if (!phrase.isTemporary)
            keepInOrder(phrase, text, KeptBecause::focusMoved);
        askNext();
        return;
    }
    switch (field) {
    case FocusedField::ordinary: {
        const quint64 id = ++m_lastHandedOver;
        m_handedOver.append({id, phrase, before, asked});
        pasteAnswered(
            text, phrase.isTemporary, before, phrase.updateFinalizedText,
            [this, id, alive = QPointer<QObject>(&m_context)] { return alive && stillForTarget(id); },
            [this, id, alive = QPointer<QObject>(&m_context)] { return !alive || !isHandedOver(id); });
        break;
    }
    case FocusedField::hidesItsText:
        log(QStringLiteral("🔒 A password field has the focus: the dictated text is not inserted"));
        if (m_hiddenFieldRefused)
            m_hiddenFieldRefused();
        break;
    case FocusedField::selectedCell:
        // Each paste would replace the cell: the phrases of the dictation are kept together instead.
        log(QStringLiteral(
            "⚠️ A selected cell has the focus, not a field: the dictated text is kept on the "
            "clipboard, ready to paste into the cell once it is being edited"));
        keepInOrder(phrase, text, KeptBecause::selectedCell);
        break;
    case FocusedField::noAnswer:
    case FocusedField::notFound:
        // Typed blind it could land in a password field: it is kept, ready to paste, instead.
        log(field == FocusedField::noAnswer
                ? QStringLiteral(
                      "⚠️ The focused field did not answer in time: the dictated text is kept on the "
                      "clipboard, ready to paste")
                : QStringLiteral(
                      "⚠️ The focused field could not be found in time: the dictated text is kept on "
                      "the clipboard, ready to paste"));
        keepInOrder(phrase, text,
                    field == FocusedField::noAnswer ? KeptBecause::fieldDidNotAnswer
                                                    : KeptBecause::fieldNotFound);
        break;
    }
    askNext();
}

void AccessibilityTextInsertion::pasteAnswered(const QString& text, bool isTemporary, const QString& before,
                                               const UpdateFinalizedText& updateFinalizedText,
                                               std::function<bool()> stillForTarget,
                                               std::function<bool()> withdrawn)
{
    if (!isTemporary) {
        m_answeredFinalized = finalizedAppend(text, before);
        if (updateFinalizedText)
            updateFinalizedText(m_answeredFinalized);
        InsertionLog::withText(lcAccessibilityTextInsertion(), QStringLiteral("🔄 Updated finalized text: "),
                               m_answeredFinalized);
        m_lastPasted = Pasted{text, before, m_answeredFinalized, updateFinalizedText};
    }
    // Enough for the pastes that can be under way at once.
    constexpr qsizetype remembered = 64;
    m_pastedRecordings.append({text, m_answeredRecording});
    if (m_pastedRecordings.size() > remembered)
        m_pastedRecordings.removeFirst();
    m_clipboardTextInsertion.insertText(text, true, std::move(stillForTarget), std::move(withdrawn));
}

bool AccessibilityTextInsertion::insertViaClipboardFallback(const QString& text, const QString& finalizedText,
                                                            const UpdateFinalizedText& updateFinalizedText)
{
    log(QStringLiteral("📋 Using clipboard fallback for completely restricted app"));
    const QString t = applyCapitalization(text, false, finalizedText);
    const QString finalized = finalizedAppend(t, finalizedText);
    if (updateFinalizedText)
        updateFinalizedText(finalized);
    InsertionLog::withText(lcAccessibilityTextInsertion(), QStringLiteral("🔄 Updated finalized text: "),
                           finalized);
    return m_clipboardTextInsertion.insertText(t, true);
}

bool AccessibilityTextInsertion::replaceViaClipboard(const QString& oldText, const QString& newText,
                                                     const QString& finalizedText,
                                                     const UpdateFinalizedText& updateFinalizedText)
{
    log(QStringLiteral("📋 Using clipboard for text replacement in restricted app"));
    const QString t = applyCapitalization(newText, false, finalizedText);
    if (!oldText.isEmpty()) {
        // Select exactly the old text, then paste over the selection: the rest of the field stays as it is.
        Accessibility& ax = Accessibility::shared();
        auto application = ax.focusedApplication();
        auto element = application ? ax.focusedElement(*application)
                                   : Result<AccessibleElement>(std::unexpected(application.error()));
        auto current = element ? ax.value(*element) : Result<QString>(std::unexpected(element.error()));
        const auto at = current ? locateOldText(*current, oldText, finalizedText) : std::nullopt;
        if (at && ax.setSelection(*element, int(*at), int(*at + oldText.size())) &&
            m_clipboardTextInsertion.insertText(t, true)) {
            const QString finalized = finalizedAppend(t, finalizedText);
            if (updateFinalizedText)
                updateFinalizedText(finalized);
            InsertionLog::withText(lcAccessibilityTextInsertion(),
                                   QStringLiteral("🔄 Updated finalized text: "), finalized);
            return true;
        }
    }
    return insertViaClipboardFallback(newText, finalizedText, updateFinalizedText);
}

bool AccessibilityTextInsertion::replaceInRestrictedReadApp(const QString& oldText, const QString& text,
                                                            const AccessibleElement& element,
                                                            const QString& finalizedText,
                                                            const UpdateFinalizedText& updateFinalizedText)
{
    log(QStringLiteral("🔄 Attempting fallback for apps with restricted read access..."));
    const QString t = applyCapitalization(text, false, finalizedText);
    InsertionLog::withText(lcAccessibilityTextInsertion(),
                           QStringLiteral("🔄 Using final text directly with capitalization: "), t);
    const QString finalized = finalizedAppend(t, finalizedText);
    if (updateFinalizedText)
        updateFinalizedText(finalized);
    InsertionLog::withText(lcAccessibilityTextInsertion(), QStringLiteral("🔄 Updated finalized text: "),
                           finalized);
    InsertionLog::withText(
        lcAccessibilityTextInsertion(),
        QStringLiteral("🔤 Attempting to set text via accessibility API despite read error: "), t);

    Accessibility& ax = Accessibility::shared();
    // Only the range of the old text changes; the rest of the field is the user's.
    auto replaceOldText = [&]() -> Result<void> {
        auto current = ax.value(element);
        if (!current)
            return std::unexpected(current.error());
        const auto at = locateOldText(*current, oldText, finalizedText);
        if (!at)
            return Accessibility::failure(AccessibilityError::NoValue, QStringLiteral("old text not found"));
        return ax.replaceText(element, int(*at), int(*at + oldText.size()), t);
    };
    // Only the new text goes over the selection (or at the caret).
    auto writeAtSelection = [&]() -> Result<void> {
        auto range = ax.selection(element);
        if (!range)
            return std::unexpected(range.error());
        QString piece = t;
        if (auto current = ax.value(element);
            current && range->start > 0 && range->start <= current->size() &&
            !current->at(range->start - 1).isSpace() && !t.startsWith(QLatin1Char(' ')))
            piece.prepend(QLatin1Char(' '));
        return ax.replaceText(element, range->start, range->end, piece);
    };

    auto first = replaceOldText();
    if (first) {
        log(QStringLiteral("✅ Successfully wrote text despite being unable to read current value"));
        return true;
    }
    log(QStringLiteral("⚠️ Failed to set text with kAXValueAttribute (Error = ") + code(first.error()) +
        QStringLiteral(")"));
    log(QStringLiteral("🔄 Trying alternate attribute: AXSelectedText"));
    auto second = writeAtSelection();
    if (second) {
        log(QStringLiteral("✅ Successfully wrote text using AXSelectedText attribute"));
        return true;
    }
    log(QStringLiteral("⚠️ Failed to set text with AXSelectedText (Error = ") + code(second.error()) +
        QStringLiteral(")"));
    log(QStringLiteral("🔄 Trying to press element before setting text"));
    (void)ax.press(element);
    auto third = replaceOldText();
    if (!third)
        third = writeAtSelection();
    if (third) {
        log(QStringLiteral("✅ Successfully wrote text after pressing element"));
        return true;
    }
    log(QStringLiteral("❌ Failed to write text after all attempts (Error = ") + code(third.error()) +
        QStringLiteral(")"));
    return false;
}

bool AccessibilityTextInsertion::replaceTemporaryText(const QString& oldText, const QString& newText,
                                                      const QString& finalizedText,
                                                      const UpdateFinalizedText& updateFinalizedText)
{
    if (m_quit)
        return refusedAfterQuit(newText, false, finalizedText);
    // Like new text, the replacement waits for the answer about the focused field, asked off the main
    // thread, behind the phrases already waiting.
    m_waiting.append(Waiting{newText, false, finalizedText, !m_waiting.isEmpty(), m_session,
                             updateFinalizedText, oldText, recordingOfNextPhrase()});
    askNext();
    return true;
}

bool AccessibilityTextInsertion::replaceAnswered(const QString& oldText, const QString& newText,
                                                 const QString& finalizedText,
                                                 const UpdateFinalizedText& updateFinalizedText)
{
    log(QStringLiteral("🔤 Accessibility: Attempting to replace temporary text via accessibility API"));
    Accessibility& ax = Accessibility::shared();

    // 1. Applications whose fields are written through the clipboard only.
    const auto frontmost = Workspace::shared().frontmostApplication();
    if (frontmost) {
        const QString name = frontmost->name().isEmpty() ? QStringLiteral("Unknown") : frontmost->name();
        for (const QString& restricted : std::as_const(m_knownRestrictedApps)) {
            if (name.contains(restricted)) {
                log(QStringLiteral("⚠️ Detected Cursor or other known restricted app: ") + name +
                    QStringLiteral(" for text replacement"));
                log(QStringLiteral("📋 Using clipboard strategy for ") + name);
                return replaceViaClipboard(oldText, newText, finalizedText, updateFinalizedText);
            }
        }
        // 2. The focused element of the active application.
        log(QStringLiteral("📱 Using frontmost app direct approach for: ") + name);
        if (auto application = ax.focusedApplication()) {
            auto element = ax.focusedElement(*application);
            if (element) {
                log(QStringLiteral("✨ Attempting direct replacement with frontmost app's focused element"));
                if (replaceInRestrictedReadApp(oldText, newText, *element, finalizedText,
                                               updateFinalizedText))
                    return true;
            } else if (element.error().code == int(AccessibilityError::NoValue)) {
                log(QStringLiteral(
                    "⚠️ App blocks access to focused element with error -25212, trying clipboard"));
                if (replaceViaClipboard(oldText, newText, finalizedText, updateFinalizedText))
                    return true;
            }
        }
    }

    // 3. A standard text field: read it and change the old text's range.
    if (auto field = findStandardTextField()) {
        log(QStringLiteral("✅ Found standard text field for replacement"));
        auto current = ax.value(*field);
        if (!current && current.error().code == int(AccessibilityError::NoValue)) {
            log(QStringLiteral("⚠️ Failed to get current value from accessibility API (Error = -25212)"));
            log(QStringLiteral("🔄 Attempting fallback for apps with restricted read access..."));
            return replaceInRestrictedReadApp(oldText, newText, *field, finalizedText, updateFinalizedText);
        }
        if (current) {
            QString updated = *current;
            Result<void> written;
            if (const auto at = locateOldText(*current, oldText, finalizedText)) {
                updated.replace(*at, oldText.size(), newText);
                written = ax.replaceText(*field, int(*at), int(*at + oldText.size()), newText);
            } else {
                updated = spaceJoin(*current, newText);
                written = ax.replaceText(*field, int(current->size()), int(current->size()),
                                         updated.mid(current->size()));
            }
            if (written) {
                InsertionLog::withText(lcAccessibilityTextInsertion(),
                                       QStringLiteral("✅ Updated text via accessibility API: "), updated);
                if (updateFinalizedText)
                    updateFinalizedText(finalizedAppend(newText, finalizedText));
                return true;
            }
            log(QStringLiteral("⚠️ Failed to set text via accessibility API (AXError = ") +
                code(written.error()) + QStringLiteral(")"));
        }
    }

    // 4-6. Other kinds of focused elements.
    if (auto element = findEditableElement()) {
        log(QStringLiteral("✅ Found editable element for replacement"));
        log(QStringLiteral("⚠️ Trying restricted access fallback for editable element..."));
        if (replaceInRestrictedReadApp(oldText, newText, *element, finalizedText, updateFinalizedText))
            return true;
    }
    if (auto element = findWebTextInput()) {
        log(QStringLiteral("✅ Found web text input for replacement"));
        log(QStringLiteral("⚠️ Trying restricted access fallback for web element..."));
        if (replaceInRestrictedReadApp(oldText, newText, *element, finalizedText, updateFinalizedText))
            return true;
    }
    if (auto application = getFocusedApplication()) {
        if (auto element = findFocusedElement(*application)) {
            log(QStringLiteral("✅ Found element with AXFocused attribute for replacement"));
            log(QStringLiteral("⚠️ Trying restricted access fallback for focused element..."));
            if (replaceInRestrictedReadApp(oldText, newText, *element, finalizedText, updateFinalizedText))
                return true;
        }
    }

    // 7. Insert as new text; the old text stays. The field has already been asked about.
    log(QStringLiteral("⚠️ Could not replace temporary text, inserting as new text"));
    log(QStringLiteral("🔤 Accessibility: Temporarily using clipboard paste for all text insertion until text "
                       "field identification is improved"));
    pasteAnswered(applyCapitalization(newText, false, finalizedText), false, finalizedText,
                  updateFinalizedText);
    return false;
}
