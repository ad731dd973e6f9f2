#include "InsertionTestEnvironment.h"

#include "input/AccessibilityTextInsertion.h"
#include "input/ClipboardTextInsertion.h"
#include "input/DirectTextInsertion.h"
#include "pasteboard/ClipboardReaders.h"
#include "pasteboard/Pasteboard.h"

#include <PropertyCheck.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

// The pastes driven by random sequences of what happens on a desktop around them, against a model of the
// programs there: the field the keys go to, which reads the clipboard when its paste keys come (within the
// read limit, as a field that pastes does, or late, once its busy program wakes, for every key it got) and
// may read it again as a browser does, or a terminal of the
// xterm family, which pastes the primary selection; a keeper that copies every new clipboard; a manager
// that takes what is copied back as its own, and copies it to the primary selection; the person, or another
// program, copying and selecting, in a program that may be too busy to hand its copy over whole in time.
// What must hold on every sequence:
// - every phrase is typed once (read by the program its keys went to) or told as not typed, or handed back
//   at quit, never both, never twice, in the order said;
// - whenever the pastes are idle, the clipboard holds what the person or another program copied last (or a
//   phrase told as left on it), every format; after every road of quit the clipboard and the primary
//   selection do. Only after a copy its owner could not hand over whole, and until the next copy, may it hold
//   that copy as it is, what of it was handed over, or a text of Talvo's that nothing known could be put back
//   over;
// - nothing Talvo did not put on the clipboard is read under its paste keys, unless it was read before
//   Talvo could hear of it, or could read it whole: the person's copy never takes a phrase's place, also
//   for a busy field's late keys (the X server's record shows Talvo a field's read of a manager's copy);
// - quit's wait ends, and with it the pastes, within its limit.
// Sequences found wrong are kept as rows of `sequencesFound`.
namespace {

enum class Program
{
    nobody,
    talvo,
    field,     // the focused program the phrases go into
    elsewhere, // another window the focus moves to, which does not paste
    other,     // a program the person copies in
    manager    // a clipboard manager
};

quint64 windowOf(Program program)
{
    return program == Program::nobody ? 0 : quint64(program) * 0x100000;
}

// The X client a program's windows are on, or the second connection of its own that it may read the
// clipboard over (as Alacritty does), with its process.
XClientProcess clientOf(Program program, bool secondConnection = false)
{
    if (program == Program::nobody)
        return {};
    return {quint32(windowOf(program) + (secondConnection ? 0x80000 : 0)), 1000 + qint64(program)};
}

ClipboardSnapshot textOnly(const QString& text)
{
    return {{{QStringLiteral("text/plain"), text.toUtf8()}}};
}

// What the person copies: several formats, their text among them.
ClipboardSnapshot copied(const QString& text)
{
    return {{{QStringLiteral("text/plain"), text.toUtf8()},
             {QStringLiteral("text/html"), "<b>" + text.toUtf8() + "</b>"},
             {QStringLiteral("image/png"), QByteArray::fromHex("89504e470d0a1a0a") + text.toUtf8()},
             {QStringLiteral("application/x-their-own"), "bytes of " + text.toUtf8()}}};
}

QString describe(const ClipboardSnapshot& snapshot)
{
    QStringList formats;
    for (const auto& [format, bytes] : snapshot.formats)
        formats << format + u'=' + QString::fromUtf8(bytes);
    return u'{' + formats.join(QStringLiteral(", ")) + u'}';
}

// The desktop's clipboard and primary selection as the X server and the programs around Talvo keep them.
// Another program's answers come a little later (as over the X connection); that another program took the
// clipboard is heard in the next turn.
class DesktopPasteboard : public Pasteboard
{
public:
    static constexpr double kAnswerSeconds = 0.01;

    Program focused = Program::field;
    Program owner = Program::other;
    ClipboardSnapshot clipboard = copied(QStringLiteral("the person's first copy"));
    bool transient = false;
    Program selectionOwnerProgram = Program::other;
    std::optional<QString> selection = QStringLiteral("the person's first selection");
    bool selectionTransient = false;
    // Any request for the transient clipboard since it was written.
    bool askedFor = false;
    // Another program took the clipboard from Talvo, and Talvo has not heard of it yet.
    bool lossUntold = false;
    // The clipboard's owner took it from Talvo (who hears of that), not from another program (which Talvo,
    // owning nothing, does not).
    bool takenFromTalvo = false;
    // The programs that read the transient clipboard's text since it was written, and the one the paste keys
    // went to (the focused one as the read watch began), told apart by the rule the X server's reads are.
    ClipboardReaders textReaders;

    // How the clipboard's owner answers the next request for its copy: in time, or not before the request's
    // bound, and then with nothing (it did not even say which formats it holds) or with only some of them.
    enum class Answer
    {
        inTime,
        unknown,
        partly
    };
    Answer nextAnswer = Answer::inTime;
    // Answers of a busy owner still to come.
    int lateAnswersDue = 0;
    // Told with the copy an owner answered late about, and what of it the answer held.
    std::function<void(const ClipboardSnapshot& copy, const ClipboardSnapshot& answered)> answeredLate;

    // The text Talvo wrote last as one passing through the clipboard.
    QString writtenLast;
    // The field runs on another machine: the X server knows its connection, not its process.
    bool fieldProcessUnknown = false;
    // A program's X client as the X server tells it.
    XClientProcess clientOfProgram(Program program, bool secondConnection = false) const
    {
        XClientProcess client = clientOf(program, secondConnection);
        if (program == Program::field && fieldProcessUnknown)
            client.pid = 0;
        return client;
    }

    ClipboardSnapshot snapshot() const override { return clipboard; }
    void requestContents(bool withClipboard, bool withSelection, QObject* context,
                         std::function<void(const PasteboardContents&)> ready) override
    {
        const Answer how = withClipboard && owner != Program::talvo
                               ? std::exchange(nextAnswer, Answer::inTime)
                               : Answer::inTime;
        auto answer = [this, withClipboard, withSelection, how, ready = std::move(ready)] {
            PasteboardContents contents;
            if (withClipboard)
                contents.clipboard = transient ? textOnly(*clipboard.text()) : clipboard;
            if (how != Answer::inTime) {
                const ClipboardSnapshot copy = contents.clipboard;
                // A busy program hands over its text and little else before the bound.
                contents.clipboard = {};
                for (const auto& [format, bytes] : copy.formats) {
                    if (how == Answer::partly && format.startsWith(u"text/"))
                        contents.clipboard.formats.append({format, bytes});
                    else
                        contents.leftOut << format;
                }
                contents.clipboardUnknown = how == Answer::unknown;
                if (contents.clipboardUnknown)
                    contents.leftOut.clear();
                --lateAnswersDue;
                if (answeredLate)
                    answeredLate(copy, contents.clipboard);
            }
            if (withSelection)
                contents.selectionText = selection;
            ready(contents);
        };
        if (how != Answer::inTime) {
            ++lateAnswersDue;
            Scheduler::shared().after(Pasteboard::kContentsLimitSeconds, context, answer);
            return;
        }
        if (owner == Program::talvo && selectionOwnerProgram == Program::talvo) {
            answer();
            return;
        }
        Scheduler::shared().after(kAnswerSeconds, context, answer);
    }
    void restore(const ClipboardSnapshot& snapshot) override { take(Program::talvo, snapshot, false); }
    void setTransientText(const QString& text) override
    {
        writtenLast = text;
        take(Program::talvo, textOnly(text), true);
        askedFor = false;
        textReaders.clear();
    }
    void watchTransientTextRead(QObject* context, std::function<void()> read) override
    {
        if (read)
            textReaders.setTarget(clientOfProgram(focused));
        m_read = {context, std::move(read), focused};
    }
    void watchTransientTextLost(QObject* context, std::function<void()> lost) override
    {
        m_lost = {context, std::move(lost), focused};
    }
    void watchTargetRequests(QObject* context, std::function<void()> asked) override
    {
        m_requests = {context, std::move(asked), focused};
    }
    void watchFormatsAsked(QObject* context, std::function<void()> asked) override
    {
        m_formats = {context, std::move(asked), focused};
    }
    void watchSelectionOwner(QObject* context, std::function<void()> changed) override
    {
        m_selectionOwner = {context, std::move(changed), focused};
    }
    // The X server records every program's requests for the clipboard: a manager's copy of the transient
    // text, once Talvo has seen it hold that, is read in sight.
    bool transientTextHeldByOwner() override
    {
        if (owner == Program::talvo || owner == Program::nobody)
            return false;
        heldBy = owner;
        const QList<ForeignRead> reads = std::exchange(m_foreignReads, {});
        for (const ForeignRead& read : reads) {
            if (read.of == owner)
                textRead(read.reader);
            else
                m_foreignReads.append(read);
        }
        return true;
    }
    bool ownerHoldsTransientText() const override { return heldBy != Program::nobody && owner == heldBy; }
    void watchLateRead(QObject* context, std::function<void()> read) override
    {
        m_lateTarget = read ? textReaders.target() : XClientProcess();
        m_late = {context, std::move(read), focused};
    }
    bool transientTextReadByFocusedProgram() const override
    {
        return textReaders.readsBy(clientOfProgram(focused)) > 0;
    }
    int transientTextReadsByFocusedProgram() const override
    {
        return textReaders.readsBy(clientOfProgram(focused));
    }
    bool transientTextAskedFor() const override { return askedFor; }
    bool transientTextReadByTarget() const override { return textReaders.readByTarget(); }
    bool holdsTransientText(const QString& text) const override
    {
        return owner == Program::talvo && transient && clipboard.text() == text;
    }
    std::optional<QString> text() const override { return clipboard.text(); }
    void clear() override { take(Program::talvo, {}, false); }
    bool clipboardOwnedByFocusedProgram() const override { return owner == focused; }
    std::optional<QString> selectionText() const override { return selection; }
    quint64 selectionOwner() const override { return windowOf(selectionOwnerProgram); }
    bool selectionOwnedByFocusedProgram() const override { return selectionOwnerProgram == focused; }
    void setTransientSelectionText(const QString& text) override { select(Program::talvo, text, true); }
    bool holdsTransientSelectionText(const QString& text) const override
    {
        return selectionOwnerProgram == Program::talvo && selectionTransient && selection == text;
    }
    void restoreSelectionText(const std::optional<QString>& text) override
    {
        select(Program::talvo, text, false);
    }

    // `program` takes the clipboard with `content`.
    void take(Program program, const ClipboardSnapshot& content, bool isTransient)
    {
        heldBy = Program::nobody;
        if (program == Program::talvo)
            m_foreignReads.clear();
        const bool lost = owner == Program::talvo && program != Program::talvo;
        takenFromTalvo = lost;
        owner = program;
        clipboard = content;
        transient = isTransient;
        if (!lost)
            return;
        lossUntold = true;
        Scheduler::shared().after(0, &m_turns, [this] {
            lossUntold = false;
            fire(m_lost, true);
        });
    }
    void select(Program program, const std::optional<QString>& text, bool isTransient)
    {
        selectionOwnerProgram = text ? program : Program::nobody;
        selection = text;
        selectionTransient = isTransient;
        Scheduler::shared().after(0, &m_turns, [this] { fire(m_selectionOwner, false); });
    }
    // `program` asks for the clipboard's formats (`read` false) or reads its text, over its windows'
    // connection or a second one of its own; what it gets.
    std::optional<QString> ask(Program program, bool read, bool secondConnection = false)
    {
        askedFor = true;
        const bool isTransient = owner == Program::talvo && transient;
        const XClientProcess reader = clientOfProgram(program, secondConnection);
        // Only the focused program's requests are looked for, over whichever of its connections they come.
        const auto watchedFor = [this, program, &reader](const Watch& watch) {
            return program == focused && watch.program != Program::nobody &&
                   ClipboardReaders::countsAs(reader, clientOfProgram(watch.program));
        };
        if (watchedFor(m_requests))
            fire(m_requests, false);
        if (read && isTransient)
            textRead(reader);
        // Another program's clipboard: its reads are recorded, and count once it is seen to hold the text.
        if (read && !isTransient && owner != Program::talvo && owner != Program::nobody && program != owner) {
            if (ownerHoldsTransientText())
                textRead(reader);
            else
                m_foreignReads.append({reader, owner});
        }
        if (!read && isTransient && watchedFor(m_formats))
            fire(m_formats, true);
        return clipboard.text();
    }
    // `program` reads the primary selection's text, as a terminal of the xterm family pastes; what it gets.
    std::optional<QString> askSelection(Program program, bool secondConnection = false)
    {
        askedFor = true;
        const XClientProcess reader = clientOfProgram(program, secondConnection);
        if (selectionOwnerProgram == Program::talvo && selectionTransient)
            textRead(reader);
        return selection;
    }

    // The clipboard's owner, or the program that holds the transient text, was seen holding it.
    Program heldBy = Program::nobody;

private:
    struct Watch
    {
        QPointer<QObject> context;
        std::function<void()> run;
        Program program = Program::nobody;
    };
    // `reader` read the transient text (or a manager's copy of it).
    void textRead(const XClientProcess& reader)
    {
        textReaders.add(reader);
        // The program the keys went to, whether it has the keyboard still or not (a busy one reads late).
        if (m_read.program != Program::nobody &&
            ClipboardReaders::countsAs(reader, clientOfProgram(m_read.program)))
            fire(m_read, true);
        // Told once the read is answered, as the X server's record comes.
        if (ClipboardReaders::countsAsLateRead(reader, m_lateTarget))
            Scheduler::shared().after(0, &m_turns, [this] { fire(m_late, true); });
    }
    void fire(Watch& watch, bool once)
    {
        if (!watch.run || !watch.context)
            return;
        const std::function<void()> run = watch.run;
        if (once)
            watch = {};
        run();
    }

    Watch m_read;
    Watch m_lost;
    Watch m_requests;
    Watch m_formats;
    Watch m_selectionOwner;
    Watch m_late;
    XClientProcess m_lateTarget;
    // Reads of another program's clipboard since the transient text was written, and whose clipboard.
    struct ForeignRead
    {
        XClientProcess reader;
        Program of = Program::nobody;
    };
    QList<ForeignRead> m_foreignReads;
    QObject m_turns;
};

// One sequence of what happens, as words: see World::step for each.
using Sequence = QStringList;

const QStringList kSteps = {
    QStringLiteral("say"),       QStringLiteral("read"),     QStringLiteral("ask"),
    QStringLiteral("reread"),    QStringLiteral("keeper"),   QStringLiteral("takeback"),
    QStringLiteral("copy"),      QStringLiteral("copyhere"), QStringLiteral("toprimary"),
    QStringLiteral("select"),    QStringLiteral("focus"),    QStringLiteral("wait0.01"),
    QStringLiteral("wait0.1"),   QStringLiteral("wait0.2"),  QStringLiteral("wait0.5"),
    QStringLiteral("wait1.5"),   QStringLiteral("terminal"), QStringLiteral("turn"),
    QStringLiteral("keep"),      QStringLiteral("skip"),     QStringLiteral("sayall"),
    QStringLiteral("readapart"), QStringLiteral("sayhere"),  QStringLiteral("hold"),
    QStringLiteral("hang"),      QStringLiteral("partly"),   QStringLiteral("xterm"),
    QStringLiteral("busy"),      QStringLiteral("wake")};
// How a sequence ends: every pending thing done, or one of quit's roads ("late": Quit Now, and a phrase
// heard after it).
const QStringList kEnds = {QStringLiteral("settle"), QStringLiteral("quit"), QStringLiteral("limit"),
                           QStringLiteral("now"), QStringLiteral("late")};

// Quit's wait, as the dictation's quit gives it.
constexpr double kQuitWaitLimit = 30.0;
constexpr double kShortQuitLimit = 0.3;

class World
{
public:
    World()
        : m_env(QStringLiteral("paste-properties"), false)
    {
        Pasteboard::setShared(&m_desktop);
        m_insertion = std::make_unique<ClipboardTextInsertion>(m_env.keys);
        m_env.keys.onSend = [this](const KeyChord& chord) {
            // Select-all pastes nothing.
            if (chord == KeyChord::selectAll())
                return;
            if (m_desktop.clipboard.text())
                m_keysFor << *m_desktop.clipboard.text();
            if (m_desktop.focused == Program::field)
                m_keys.append(now());
            // A phrase said in the field goes nowhere else, whatever its keys waited for. Keys are for the
            // text Talvo wrote last: the clipboard may hold another copy by now (the person's, of the words
            // of a phrase typed before).
            else if (m_saidInField.contains(m_desktop.writtenLast))
                fail(QStringLiteral("the keys of \"%1\", said in the field, went into another window")
                         .arg(m_desktop.writtenLast));
        };
        QObject::connect(m_insertion.get(), &ClipboardTextInsertion::stateChanged, &m_watching,
                         [this](ClipboardTextInsertion::State state) {
                             const bool idle = state == ClipboardTextInsertion::State::idle;
                             if (m_idle && !idle)
                                 m_selectionsSinceStart = {{m_expectedSelection, now(), Selected::persons}};
                             m_idle = idle;
                             m_enteredAt = now();
                         });
        // An owner that answered late leaves its copy as it is, or put back with what it handed over, or
        // under a text of Talvo's that could not be put back over: so until the next copy.
        m_desktop.answeredLate = [this](const ClipboardSnapshot& copy, const ClipboardSnapshot& answered) {
            m_answeredLate = true;
            m_lateAnswers << answered;
            // The person's copy of a phrase's words, which Talvo could not read: it does not learn them.
            if (const std::optional<QString> text = copy.text();
                text && m_phrases.contains(*text) && copy.formats == copied(*text).formats)
                m_wordsUnread = true;
        };
        m_insertion->setNotTyped([this](const QString& text) { told(text); });
        m_insertion->setTaken([this](const QString& text) { told(text); });
        m_insertion->setNotRead([this](const QString& text) {
            told(text);
            // A terminal pasting the primary selection leaves a copy made meanwhile on the clipboard.
            if (m_pastesPrimary && !m_desktop.holdsTransientText(text))
                return;
            // Left on the clipboard for the person to paste; over another text left there, what the person
            // had copied is still under both.
            if (m_leftText.isNull() || m_expected.formats != textOnly(m_leftText).formats)
                m_underLeft = m_expected;
            m_leftText = text;
            m_expected = textOnly(text);
        });
    }
    ~World()
    {
        m_insertion.reset();
        Pasteboard::setShared(nullptr);
    }

    // Runs the sequence and its end; what went wrong, or nothing.
    QString run(const Sequence& sequence)
    {
        for (const QString& step : sequence) {
            if (kEnds.contains(step)) {
                end(step);
                break;
            }
            this->step(step);
            m_env.scheduler.runDue();
            checkBound(QStringLiteral("after ") + step);
            if (m_problem.isEmpty() && m_insertion->isIdle() && !m_desktop.lossUntold)
                checkClipboard(QStringLiteral("idle after ") + step);
            // Idle, the primary selection is in place too (unless the person's copy of the words is still
            // to be read).
            if (m_problem.isEmpty() && m_insertion->isIdle() && !wordsBeingRead()) {
                checkSelection(QStringLiteral("idle after ") + step);
                // Of the selections that may stand, the one in place is what the person has now.
                if (m_problem.isEmpty()) {
                    m_expectedSelection = m_desktop.selection;
                    m_selectionChoices.reset();
                    m_wordsUnread = false;
                }
            }
            if (!m_problem.isEmpty())
                break;
        }
        if (m_problem.isEmpty() && !m_ended)
            end(QStringLiteral("settle"));
        if (m_problem.isEmpty())
            checkPhrases();
        return m_problem;
    }

private:
    double now() const { return m_env.scheduler.uptime(); }
    void fail(const QString& problem)
    {
        if (m_problem.isEmpty())
            m_problem = problem + QStringLiteral(" (at %1 s)").arg(now());
    }

    void step(const QString& step)
    {
        static const QStringList works = {QStringLiteral("say"),     QStringLiteral("sayall"),
                                          QStringLiteral("sayhere"), QStringLiteral("skip"),
                                          QStringLiteral("keep"),    QStringLiteral("turn")};
        if (works.contains(step))
            ++m_works;
        if (step == u"say" || step == u"sayall") {
            const QString phrase = QStringLiteral("phrase %1").arg(m_phrases.size() + 1);
            m_phrases << phrase;
            if (step == u"say")
                m_insertion->insertText(phrase, true);
            else
                m_insertion->replaceAllText(phrase, true);
        } else if (step == u"sayhere") {
            // A phrase said in the field, as the dictation hands it over: its sender looks at the focus
            // before the phrase goes on the clipboard and right before its keys go out, and takes it back (to
            // keep it, told) once the field has lost the keyboard.
            const QString phrase = QStringLiteral("phrase %1").arg(m_phrases.size() + 1);
            m_phrases << phrase;
            m_saidInField << phrase;
            m_insertion->insertText(
                phrase, true,
                [this, phrase] {
                    if (m_desktop.focused == Program::field)
                        return true;
                    told(phrase);
                    m_takenBack << phrase;
                    return false;
                },
                [this, phrase] { return m_takenBack.contains(phrase); });
        } else if (step == u"hold") {
            // The person holds a modifier key: the keys wait for it to be let go, a second at most, as the
            // injector waits.
            m_env.keys.holdsKeys = true;
            Scheduler::shared().after(KeyInjector::kModifierWaitSeconds, &m_watching, [this] {
                m_env.keys.holdsKeys = false;
                m_env.keys.releaseKeys();
            });
        } else if (step == u"skip") {
            // A phrase whose window lost the keyboard before its turn came: handed back to its sender (which
            // keeps it), nothing of it on the clipboard.
            const QString phrase = QStringLiteral("phrase %1").arg(m_phrases.size() + 1);
            m_phrases << phrase;
            m_insertion->insertText(phrase, true, [this, phrase] {
                told(phrase);
                return false;
            });
        } else if (step == u"keep") {
            // Words kept for the person (not typed, on the disk at once), left on the clipboard in their
            // turn.
            const QString text = QStringLiteral("kept %1").arg(++m_keptTexts);
            m_insertion->keepText(text, [this, text](bool onClipboard) {
                if (!onClipboard)
                    return;
                if (m_leftText.isNull() || m_expected.formats != textOnly(m_leftText).formats)
                    m_underLeft = m_expected;
                m_leftText = text;
                m_expected = textOnly(text);
            });
        } else if (step == u"turn") {
            // The selected-text key copies the selection and puts back what the clipboard held before: it
            // must find the person's clipboard (or words left for them), never a phrase on its way.
            m_insertion->takeTurn(&m_watching, [this](std::function<void()> done) {
                const std::optional<QString> held = m_desktop.clipboard.text();
                // A phrase typed over a copy its owner could not hand over stays: nothing known goes back.
                if (m_desktop.owner == Program::talvo && m_desktop.transient && held &&
                    m_phrases.contains(*held) && !m_told.contains(*held) &&
                    !(m_answeredLate && m_typed.contains(*held)))
                    fail(QStringLiteral("the selected-text key's turn began with \"%1\" on the clipboard")
                             .arg(*held));
                done();
            });
        } else if (step == u"terminal") {
            // The field is a terminal that pastes the clipboard once it has asked for its formats.
            if (m_pastesPrimary)
                return;
            m_env.workspace.app = RunningApplication{1, QStringLiteral("gnome-terminal-server"),
                                                     QStringLiteral("Gnome-terminal"), 42};
        } else if (step == u"xterm") {
            // The field is a terminal of the xterm family: its paste keys paste the primary selection. It is
            // one from the start: the keys of a paste through the clipboard are not for it.
            if (!m_phrases.isEmpty() || m_busySince)
                return;
            m_env.workspace.app = RunningApplication{1, QStringLiteral("xterm"), QStringLiteral("XTerm"), 42};
            m_pastesPrimary = true;
        } else if (step == u"hang" || step == u"partly") {
            // The program that owns the clipboard is busy: it answers Talvo's next request for its copy only
            // at the request's bound, with nothing or with its text alone.
            m_desktop.nextAnswer =
                step == u"hang" ? DesktopPasteboard::Answer::unknown : DesktopPasteboard::Answer::partly;
        } else if (step == u"read" || step == u"readapart" || step == u"reread" || step == u"ask") {
            fieldReads(step);
        } else if (step == u"busy") {
            // The field's program is busy (or stopped): it reads nothing until it wakes, whatever comes. A
            // terminal pasting the primary selection is not: its phrase gives the selection back at the read
            // limit.
            if (m_desktop.focused != Program::field || m_busySince || m_pastesPrimary)
                return;
            m_busySince = now();
        } else if (step == u"wake") {
            // Awake again, it pastes for each paste key it got, oldest first, what the clipboard holds now:
            // keys it had ignored for the read limit before it became busy it ignores still.
            if (!m_busySince)
                return;
            const double since = *std::exchange(m_busySince, std::nullopt);
            while (!m_keys.isEmpty() &&
                   since - m_keys.first() >= ClipboardTextInsertion::kReadLimitSeconds - 1e-6)
                m_keys.removeFirst();
            while (!m_keys.isEmpty())
                fieldPastes(false, m_keys.takeFirst());
        } else if (step == u"keeper") {
            m_desktop.ask(Program::manager, true);
        } else if (step == u"takeback") {
            // A manager takes what is copied back as its own; of a text only passing through, the text. An
            // empty clipboard it leaves alone.
            if (m_desktop.owner == Program::manager ||
                m_desktop.clipboard.text().value_or(QString()).isEmpty())
                return;
            m_desktop.ask(Program::manager, true);
            m_managerTookPaste = m_desktop.owner == Program::talvo && m_desktop.transient;
            // The person's copy of the words, taken on before Talvo could read it: a manager's copy to Talvo.
            if (wordsBeingRead())
                m_wordsUnread = true;
            const ClipboardSnapshot content =
                m_desktop.transient ? textOnly(*m_desktop.clipboard.text()) : m_desktop.clipboard;
            m_copiedAt = now();
            m_desktop.take(Program::manager, content, false);
        } else if (step == u"copy") {
            m_answeredLate = false;
            m_lateAnswers.clear();
            m_expected = copied(QStringLiteral("copy %1").arg(++m_copies));
            copiedOver();
            m_copiedAt = now();
            m_desktop.take(Program::other, m_expected, false);
        } else if (step == u"copyhere") {
            // The person copies in the focused window: in the field, the words just pasted there, while
            // Talvo holds the clipboard (of a copy taken from another program Talvo hears nothing: it owns
            // nothing then).
            const bool words = m_desktop.focused == Program::field && !m_lastRead.isEmpty() &&
                               m_desktop.owner == Program::talvo;
            const QString text = words ? m_lastRead : QStringLiteral("copy %1").arg(++m_copies);
            copiedOver();
            if (words) {
                m_wordsCopiedAt = now();
                // A program too busy to answer in time hands its copy over only at the request's bound.
                m_wordsAnswerSeconds = m_desktop.nextAnswer == DesktopPasteboard::Answer::inTime
                                           ? DesktopPasteboard::kAnswerSeconds
                                           : Pasteboard::kContentsLimitSeconds;
                // The person selected the words to copy them: on the primary selection, they are theirs
                // however they got there.
                if (m_selectionChoices && m_desktop.selection == text) {
                    m_selectionChoices->append(text);
                    m_selectionsSinceStart << Selected{text, now(), Selected::persons};
                }
            }
            m_expected = copied(text);
            m_answeredLate = false;
            m_lateAnswers.clear();
            m_copiedAt = now();
            m_desktop.take(m_desktop.focused, m_expected, false);
        } else if (step == u"toprimary") {
            // A manager copies the clipboard's text to the primary selection.
            // Of an empty text (a copy held back behind one) it makes nothing.
            const std::optional<QString> text = m_desktop.clipboard.text();
            if (!text || text->isEmpty())
                return;
            m_desktop.ask(Program::manager, true);
            // A phrase on its way to the field is not the person's (their own copy of its words is): the
            // pastes put back what they kept. One left on the clipboard for them may stand there, or give way
            // as well.
            if (!m_phrases.contains(*text) ||
                (m_desktop.clipboard.formats == m_expected.formats && !m_told.contains(*text))) {
                expectSelection(text);
            } else {
                const bool told = m_told.contains(*text);
                m_selectionsSinceStart << Selected{text, now(), told ? Selected::told : Selected::phrase};
                m_selectionChoices = selectionsLearned();
            }
            m_desktop.select(Program::manager, text, false);
        } else if (step == u"select") {
            expectSelection(QStringLiteral("selection %1").arg(++m_selections));
            m_desktop.select(m_desktop.focused, m_expectedSelection, false);
        } else if (step == u"focus") {
            // The person's copy of the words, not read yet as the focus leaves the field: its owner no longer
            // tells it from a manager's.
            if (wordsBeingRead())
                m_wordsUnread = true;
            m_desktop.focused = m_desktop.focused == Program::field ? Program::elsewhere : Program::field;
        } else if (step == u"far") {
            // The field runs on another machine, from the start: the X server does not know its process. Only
            // in rows: a keeper's read within the read limit then counts as the field's, which the model does
            // not follow.
            if (m_phrases.isEmpty())
                m_desktop.fieldProcessUnknown = true;
        } else if (step.startsWith(u"wait")) {
            m_env.scheduler.advance(step.mid(4).toDouble());
        } else {
            fail(QStringLiteral("no such step: ") + step);
        }
    }

    // The field asks for the clipboard's formats, or reads it for the paste keys that came (within the read
    // limit: keys it ignored that long it never pastes), or reads once more the paste it read last, as a
    // browser does while it keeps asking in between.
    void fieldReads(const QString& step)
    {
        if (m_desktop.focused != Program::field || m_busySince)
            return;
        while (!m_keys.isEmpty() &&
               now() - m_keys.first() >= ClipboardTextInsertion::kReadLimitSeconds - 1e-6)
            m_keys.removeFirst();
        if (step == u"ask") {
            m_desktop.ask(Program::field, false);
            // A browser still at its paste asks within the quiet delay of its last request; one that asks
            // only as the delay ends is done with it, and reads no more of it.
            if (now() - m_lastAsk < ClipboardTextInsertion::kRestoreDelaySeconds - 1e-6)
                m_lastAsk = now();
            return;
        }
        if (step == u"reread") {
            if (m_lastRead.isNull() ||
                now() - m_lastAsk > ClipboardTextInsertion::kRestoreDelaySeconds - 1e-6 ||
                now() - m_readAt >= ClipboardTextInsertion::kReadLimitSeconds)
                return;
            const bool untold = m_desktop.lossUntold || m_desktop.owner != Program::talvo;
            const std::optional<QString> text = m_desktop.ask(Program::field, true);
            m_lastAsk = now();
            // A browser drops a paste whose second read differs from the first: only a paste of a phrase
            // Talvo served (a first read of another program's copy, a manager's included, Talvo cannot see),
            // and not when something else was copied after its first read, which its second cannot find
            // whatever Talvo does.
            if (m_phrases.contains(m_lastRead) && text.value_or(QString()) != m_lastRead && !untold &&
                !m_copiedSinceRead && m_lastReadOurs)
                fail(QStringLiteral("the field's second read of \"%1\" found \"%2\"")
                         .arg(m_lastRead, text.value_or(QStringLiteral("nothing"))));
            return;
        }
        if (m_keys.isEmpty())
            return;
        fieldPastes(step == u"readapart", m_keys.takeFirst());
    }

    // The field reads the clipboard (or the primary selection) for paste keys that reached it at `keysAt`,
    // over its windows' connection or another of its own (`apart`).
    void fieldPastes(bool apart, double keysAt)
    {
        if (m_pastesPrimary) {
            fieldPastesSelection(apart);
            return;
        }
        // Keys read after the read limit: their phrase may have been told as not read already.
        const bool late = now() - keysAt >= ClipboardTextInsertion::kReadLimitSeconds - 1e-6;
        // Talvo hears that another program took the clipboard in the next turn, and has its copy read a
        // little later: until then the field pastes that copy.
        const bool untold =
            m_desktop.lossUntold || now() - m_copiedAt < DesktopPasteboard::kAnswerSeconds - 1e-6 ||
            (m_desktop.owner != Program::talvo && !m_desktop.takenFromTalvo) ||
            // A copy its owner could not hand over whole stays: the keys out before Talvo
            // heard of it paste it.
            ((m_answeredLate || m_desktop.lateAnswersDue > 0) && m_desktop.owner != Program::talvo);
        const bool ours = m_desktop.owner == Program::talvo && m_desktop.transient;
        // A field may read over a connection of its own, apart from its window's: it pastes all the same.
        const std::optional<QString> text = m_desktop.ask(Program::field, true, apart);
        m_readAt = m_lastAsk = now();
        // The text left on the clipboard (a phrase, or words kept for the person) is read by the field: the
        // person's copy under it may come back.
        if (text && !m_leftText.isNull() && *text == m_leftText &&
            m_expected.formats == textOnly(m_leftText).formats)
            m_readOverLeft = {{m_expected, m_underLeft}};
        m_lastRead = text.value_or(QString());
        m_lastReadOurs = ours;
        m_copiedSinceRead = false;
        // A phrase read from Talvo or from a manager's copy of it is typed; the person's own copy of its
        // words is theirs.
        if (text && m_phrases.contains(*text) &&
            (ours || (m_desktop.owner == Program::manager && m_managerTookPaste))) {
            m_typed << *text;
            // Read from a manager's copy of it: Talvo, not asked, cannot know the phrase went in.
            if (!ours)
                m_typedUnseen << *text;
            // Read late, after it was told as not read: it stayed there for these keys.
            if (late)
                m_typedLate << *text;
        } else if (!(ours && text.value_or(QString()).isEmpty()) && !untold &&
                   // What was copied after the keys came is the newest clipboard: pasting it is the field's.
                   // Words kept on the clipboard for the person after them are read as they stand.
                   !(late &&
                     (m_copiedAt > keysAt || (ours && text.value_or(QString()).startsWith(u"kept ")))))
            fail(QStringLiteral("pasted \"%1\", which Talvo did not put on the clipboard")
                     .arg(text.value_or(QStringLiteral("nothing"))));
    }

    // A terminal of the xterm family pastes the primary selection for its keys.
    void fieldPastesSelection(bool secondConnection)
    {
        const bool ours = m_desktop.selectionOwnerProgram == Program::talvo && m_desktop.selectionTransient;
        // A manager's copy of the phrase there, which Talvo does not serve and cannot see read.
        const bool managers = m_desktop.selectionOwnerProgram == Program::manager;
        const std::optional<QString> text = m_desktop.askSelection(Program::field, secondConnection);
        m_lastRead.clear();
        if (text && m_phrases.contains(*text) && (ours || managers)) {
            m_typed << *text;
            if (!ours)
                m_typedUnseen << *text;
            return;
        }
        // Whatever the person (or another program) selected since Talvo's text went there is theirs: the
        // keys out before it paste it, as they would have pasted without Talvo.
        if (m_desktop.selectionOwnerProgram == Program::talvo)
            fail(QStringLiteral("the terminal pasted \"%1\" from the primary selection, which Talvo did not "
                                "put there for its keys")
                     .arg(text.value_or(QStringLiteral("nothing"))));
    }

    void told(const QString& text) { m_told << text; }

    // The person's copy of the words in the field may still be on its way to Talvo.
    bool wordsBeingRead() const { return now() - m_wordsCopiedAt < m_wordsAnswerSeconds - 1e-6; }
    // Something other than the words in the field is copied (by another program or the person).
    void copiedOver()
    {
        m_copiedSinceRead = true;
        // Before Talvo could read the person's copy of the words: it never learns them.
        if (wordsBeingRead())
            m_wordsUnread = true;
    }

    // How long the pastes may stay in a state before it ends: the bound of its wait, and an answer over
    // the X connection.
    static double boundOf(ClipboardTextInsertion::State state)
    {
        using State = ClipboardTextInsertion::State;
        using Paste = ClipboardTextInsertion;
        switch (state) {
        case State::idle:
        case State::turn:
            return -1;
        case State::saving:
        case State::checkingTakeBack:
            return Pasteboard::kContentsLimitSeconds;
        case State::selectingAll:
            return Paste::kSelectAllPauseSeconds;
        case State::waitingForFormats:
        case State::waitingForManager:
            return Paste::kFormatsLimitSeconds;
        case State::pasting:
            // Keys held for a modifier wait for it first.
            return Paste::kReadBoundSeconds + KeyInjector::kModifierWaitSeconds;
        case State::holdingAfterRead:
            return Paste::kReadLimitSeconds + Paste::kRestoreDelaySeconds;
        case State::restoring:
            return Paste::kRestoreDelaySeconds;
        case State::watchingSelection:
            return PrimarySelectionGuard::kWatchSeconds;
        }
        return -1;
    }
    // The longest one work handed to the pastes can keep the line: every state it may pass through, each to
    // its bound, with an answer over the X connection.
    static double longestWork()
    {
        const QMetaEnum states = QMetaEnum::fromType<ClipboardTextInsertion::State>();
        double longest = 0;
        for (int i = 0; i < states.keyCount(); ++i)
            longest += std::max(0.0, boundOf(ClipboardTextInsertion::State(states.value(i)))) +
                       DesktopPasteboard::kAnswerSeconds;
        return longest;
    }
    // Every wait ends within its bound.
    void checkBound(const QString& when)
    {
        const ClipboardTextInsertion::State state = m_insertion->state();
        const double bound = boundOf(state);
        if (bound >= 0 && now() - m_enteredAt > bound + DesktopPasteboard::kAnswerSeconds + 1e-6)
            fail(QStringLiteral("%1: the pastes have been in %2 for %3 s, longer than its bound")
                     .arg(when,
                          QString::fromLatin1(
                              QMetaEnum::fromType<ClipboardTextInsertion::State>().valueToKey(int(state))))
                     .arg(now() - m_enteredAt));
    }

    void checkClipboard(const QString& when)
    {
        const ClipboardSnapshot held =
            m_desktop.transient ? textOnly(*m_desktop.clipboard.text()) : m_desktop.clipboard;
        if (held.formats == m_expected.formats)
            return;
        // The field read the text left for it late: the person's copy under it comes back.
        if (m_readOverLeft && m_readOverLeft->first.formats == m_expected.formats &&
            held.formats == m_readOverLeft->second.formats)
            return;
        // Since a copy its owner could not hand over whole, until the next copy: that copy as it is, what of
        // it was handed over put back, or a text of Talvo's that nothing known could be put back over.
        const std::optional<QString> heldText = held.text();
        const bool talvos = heldText && !heldText->isEmpty() && held.formats == textOnly(*heldText).formats &&
                            (m_phrases.contains(*heldText) || heldText->startsWith(u"kept "));
        const bool handedOver = std::any_of(m_lateAnswers.cbegin(), m_lateAnswers.cend(),
                                            [&held](const ClipboardSnapshot& answer) {
                                                return !answer.isEmpty() && held.formats == answer.formats;
                                            });
        if (m_answeredLate && (talvos || handedOver))
            return;
        if (held.formats != m_expected.formats)
            fail(QStringLiteral("%1: the clipboard holds %2, not %3")
                     .arg(when, describe(m_desktop.clipboard), describe(m_expected)));
    }
    void expectSelection(const std::optional<QString>& text)
    {
        m_expectedSelection = text;
        m_selectionChoices.reset();
        m_selectionsSinceStart << Selected{text, now(), Selected::persons};
    }
    // The selections since the pastes began that may be in place once a manager has copied a phrase there:
    // the newest of the person's (or another program's) that stood longer than an answer takes (long enough
    // for Talvo to read it), any after it, and a text left on the clipboard for the person that a manager
    // copied there.
    QList<std::optional<QString>> selectionsLearned() const
    {
        qsizetype from = 0;
        for (qsizetype i = 0; i < m_selectionsSinceStart.size(); ++i) {
            const double until =
                i + 1 < m_selectionsSinceStart.size() ? m_selectionsSinceStart[i + 1].at : now();
            if (m_selectionsSinceStart[i].kind == Selected::persons &&
                until - m_selectionsSinceStart[i].at > DesktopPasteboard::kAnswerSeconds + 1e-6)
                from = i;
        }
        QList<std::optional<QString>> texts;
        for (qsizetype i = from; i < m_selectionsSinceStart.size(); ++i) {
            if (m_selectionsSinceStart[i].kind != Selected::phrase)
                texts << m_selectionsSinceStart[i].text;
        }
        return texts;
    }
    bool selectedSinceStart(const std::optional<QString>& text) const
    {
        return std::any_of(m_selectionsSinceStart.begin(), m_selectionsSinceStart.end(),
                           [&text](const Selected& selected) {
                               return selected.kind != Selected::phrase && selected.text == text;
                           });
    }
    void checkSelection(const QString& when)
    {
        // Copied over before Talvo had the person's copy of the words: what the pastes kept may come back
        // over a manager's copy of those words.
        if (m_wordsUnread && selectedSinceStart(m_desktop.selection))
            return;
        if (m_selectionChoices ? !m_selectionChoices->contains(m_desktop.selection)
                               : m_desktop.selection != m_expectedSelection)
            fail(QStringLiteral("%1: the primary selection holds \"%2\", not \"%3\"")
                     .arg(when, m_desktop.selection.value_or(QStringLiteral("nothing")),
                          m_expectedSelection.value_or(QStringLiteral("nothing"))));
    }

    void end(const QString& how)
    {
        m_ended = true;
        ClipboardTextInsertion& insertion = *m_insertion;
        if (how == u"settle" || how == u"quit") {
            // A desktop left alone waits until the pastes are idle, which every work handed in reaches within
            // the longest it can keep the line; quit, within its limit, until nothing is left that its
            // putting back does not finish at once. Pastes still in line as quit's wait ends are handed back
            // by quit, as on the other roads.
            const auto done = [&insertion, how] {
                return how == u"quit" ? insertion.isDoneButForTheWatch() : insertion.isIdle();
            };
            const double limit = how == u"quit" ? kQuitWaitLimit : (m_works + 1) * longestWork();
            bool idle = done();
            QObject waiting;
            QObject::connect(&insertion, &ClipboardTextInsertion::stateChanged, &waiting,
                             [&](ClipboardTextInsertion::State) { idle = done(); });
            const double began = now();
            while (!idle && now() - began < limit && m_problem.isEmpty()) {
                m_env.scheduler.advance(0.05);
                checkBound(QStringLiteral("as the pastes settle"));
            }
            if (!done() && how == u"settle")
                fail(QStringLiteral("the pastes are not idle %1 s after the end").arg(now() - began));
            else if (done() && !idle)
                fail(QStringLiteral("the pastes became idle without telling"));
        } else if (how == u"limit") {
            m_env.scheduler.advance(kShortQuitLimit);
        }
        if (how != u"settle") {
            // Quit keeps the words of a text left on the clipboard in a file: the person's copy comes back,
            // over a manager's copy of that text as well.
            if (!m_leftText.isNull() && m_expected.formats == textOnly(m_leftText).formats)
                m_expected = m_underLeft;
            // The very function the program's quit calls, on every road.
            for (const UntypedPhrase& phrase : insertion.quit())
                m_handedBack << phrase.text;
            if (how == u"late") {
                // The recogniser's result after quit began: refused, nothing of it on the clipboard (the
                // sender keeps it with the words not typed).
                const QString phrase = QStringLiteral("phrase %1").arg(m_phrases.size() + 1);
                m_phrases << phrase;
                if (insertion.insertText(phrase, true))
                    fail(QStringLiteral("a phrase handed in after quit was taken"));
                m_handedBack << phrase;
                m_env.scheduler.advance(1.0);
                if (m_desktop.clipboard.text() == phrase)
                    fail(QStringLiteral("a phrase handed in after quit went on the clipboard"));
            }
        }
        if (!m_desktop.lossUntold)
            checkClipboard(QStringLiteral("after ") + how);
        // Quit in the very turn the person copied the words too: what they copy is theirs.
        checkSelection(QStringLiteral("after ") + how);
    }

    void checkPhrases()
    {
        qsizetype last = -1;
        for (const QString& phrase : std::as_const(m_typed)) {
            const qsizetype at = m_phrases.indexOf(phrase);
            if (at < last)
                fail(QStringLiteral("\"%1\" typed after a later phrase").arg(phrase));
            last = at;
        }
        for (const QString& phrase : std::as_const(m_phrases)) {
            const qsizetype typed = m_typed.count(phrase);
            const qsizetype told = m_told.count(phrase) + m_handedBack.count(phrase);
            // A field busy past the read limits of two phrases reads, as it wakes, what the clipboard holds
            // then for the keys of each: the later phrase twice (known, and left so).
            if (typed > 1 && !m_typedLate.contains(phrase))
                fail(QStringLiteral("\"%1\" typed %2 times").arg(phrase).arg(typed));
            if (told > 1)
                fail(QStringLiteral("\"%1\" told %2 times").arg(phrase).arg(told));
            // A field busy past the read limit reads its phrase after it was told: the told words are in the
            // file, and the field has them too.
            if (typed > 0 && told > 0 && !m_typedUnseen.contains(phrase) && !m_typedLate.contains(phrase))
                fail(QStringLiteral("\"%1\" typed and told as not typed").arg(phrase));
            // Read by its field, or known not to be: a field's read of a manager's copy is seen too.
            if (typed + told == 0)
                fail(QStringLiteral("\"%1\" neither typed nor told").arg(phrase));
        }
    }

    InsertionTestEnvironment m_env;
    DesktopPasteboard m_desktop;
    std::unique_ptr<ClipboardTextInsertion> m_insertion;
    QStringList m_phrases;
    QStringList m_typed;
    QStringList m_told;
    QStringList m_typedUnseen;
    QStringList m_typedLate;
    QStringList m_handedBack;
    // Since when the field's program is busy; none while it is not.
    std::optional<double> m_busySince;
    // Phrases said in the field, and those its sender took back as the field lost the keyboard.
    QStringList m_saidInField;
    QStringList m_takenBack;
    // When paste keys reached the field, oldest first, until it reads for them.
    QList<double> m_keys;
    // The texts on the clipboard as paste keys went out.
    QStringList m_keysFor;
    int m_keptTexts = 0;
    // Works handed to the pastes: phrases, texts kept, turns.
    int m_works = 0;
    double m_copiedAt = -1;
    double m_wordsCopiedAt = -1;
    // How long Talvo's read of the person's copy of the words takes.
    double m_wordsAnswerSeconds = DesktopPasteboard::kAnswerSeconds;
    bool m_wordsUnread = false;
    bool m_copiedSinceRead = false;
    QString m_lastRead;
    // The field's last read was served by Talvo: one served by another program, Talvo cannot see.
    bool m_lastReadOurs = false;
    // The manager's copy is of a text Talvo was pasting, not of the person's copy.
    bool m_managerTookPaste = false;
    double m_readAt = 0;
    double m_lastAsk = 0;
    ClipboardSnapshot m_expected = copied(QStringLiteral("the person's first copy"));
    // The last text left on the clipboard unread, and what it was left over.
    QString m_leftText;
    ClipboardSnapshot m_underLeft;
    // What was expected as the field read the text left for it, and the person's copy that may come back
    // over it since.
    std::optional<std::pair<ClipboardSnapshot, ClipboardSnapshot>> m_readOverLeft;
    std::optional<QString> m_expectedSelection = QStringLiteral("the person's first selection");
    // What the primary selection held since the pastes began, and when it came: the person's selections (or
    // another program's), a text left for the person that a manager copied there, or a phrase on its way
    // that a manager copied there.
    struct Selected
    {
        enum Kind
        {
            persons,
            told,
            phrase
        };
        std::optional<QString> text;
        double at = 0;
        Kind kind = persons;
    };
    QList<Selected> m_selectionsSinceStart = {{m_expectedSelection, 0, Selected::persons}};
    std::optional<QList<std::optional<QString>>> m_selectionChoices;
    bool m_idle = true;
    // When the pastes entered the state they are in.
    double m_enteredAt = 0;
    QObject m_watching;
    int m_copies = 0;
    int m_selections = 0;
    bool m_ended = false;
    // The field is a terminal that pastes the primary selection.
    bool m_pastesPrimary = false;
    // The clipboard's owner answered a request late since the last copy, handing over this much of it.
    bool m_answeredLate = false;
    QList<ClipboardSnapshot> m_lateAnswers;
    QString m_problem;
};

// Phrases handed to the dictation's line in front of the pastes, as the program hands them over: each is
// asked about its field first (off the main thread: the field may answer late, or not at all), looked at
// again before it goes on the clipboard and right before its keys go out, and kept when the keyboard has
// moved to another window. What must hold on every sequence: every phrase is typed once (read by the field
// it was said in), or kept and written once (told as kept, handed back at quit, or refused after it), never
// both, each kind in the order said; no keys of a phrase go into another window, and none go out after quit.
const QStringList kLineSteps = {
    QStringLiteral("say"),     QStringLiteral("read"),    QStringLiteral("focus"),
    QStringLiteral("slow"),    QStringLiteral("answer"),  QStringLiteral("mute"),
    QStringLiteral("hold"),    QStringLiteral("copy"),    QStringLiteral("wait0.01"),
    QStringLiteral("wait0.2"), QStringLiteral("wait0.5"), QStringLiteral("wait1.5")};
const QStringList kLineEnds = {QStringLiteral("settle"), QStringLiteral("quit"), QStringLiteral("late")};

class LineWorld
{
public:
    LineWorld()
        : m_env(QStringLiteral("paste-properties-line"), false)
    {
        Pasteboard::setShared(&m_desktop);
        FakeAccessibility& ax = m_env.accessibility;
        ax.nodes[QStringLiteral("entry")].role = QStringLiteral("AXTextField");
        ax.nodes[QStringLiteral("other")].role = QStringLiteral("AXTextField");
        focusOn(Program::field);
        m_paste = std::make_unique<ClipboardTextInsertion>(m_env.keys);
        m_line = std::make_unique<AccessibilityTextInsertion>(m_direct, *m_paste);
        // The dictation was said in the field's window.
        m_line->setPhraseRecording(kRecording);
        m_line->setTargetWindow(kRecording, windowOf(Program::field));
        m_line->setPhraseKept([this](const QString& text) { m_told << text; });
        m_line->setAfterQuit([this](const QString& text) { m_told << text; });
        m_env.keys.onSend = [this](const KeyChord&) {
            ++m_keysSent;
            if (m_desktop.focused == Program::field) {
                m_keys.append(now());
                return;
            }
            const std::optional<QString> held = m_desktop.clipboard.text();
            if (held && m_phrases.contains(*held))
                fail(QStringLiteral("the keys of \"%1\" went into another window").arg(*held));
        };
    }
    ~LineWorld()
    {
        m_line.reset();
        m_paste.reset();
        Pasteboard::setShared(nullptr);
    }

    QString run(const Sequence& sequence)
    {
        for (const QString& step : sequence) {
            if (kLineEnds.contains(step)) {
                end(step);
                break;
            }
            this->step(step);
            turn();
            if (!m_problem.isEmpty())
                break;
        }
        if (m_problem.isEmpty() && !m_ended)
            end(QStringLiteral("settle"));
        if (m_problem.isEmpty())
            checkPhrases();
        return m_problem;
    }

private:
    static constexpr quint64 kRecording = 7;

    double now() const { return m_env.scheduler.uptime(); }
    void fail(const QString& problem)
    {
        if (m_problem.isEmpty())
            m_problem = problem + QStringLiteral(" (at %1 s)").arg(now());
    }
    // What is due runs, and what was posted for the next turn of the event loop.
    void turn()
    {
        m_env.scheduler.runDue();
        QCoreApplication::processEvents();
        m_env.scheduler.runDue();
    }
    // The keyboard goes to `program`'s window: the window system, the accessibility bus's focus events and
    // the X server's owners all tell it.
    void focusOn(Program program)
    {
        m_desktop.focused = program;
        const QString name = program == Program::field ? QStringLiteral("editor") : QStringLiteral("other");
        m_env.workspace.app = RunningApplication{windowOf(program), name, name, clientOf(program).pid};
        m_env.accessibility.followed =
            program == Program::field ? QStringLiteral("entry") : QStringLiteral("other");
        m_env.accessibility.followedPid = clientOf(program).pid;
    }
    // The field's program answers the questions held back, and answers again from now on.
    void answerHeld()
    {
        FakeAccessibility& ax = m_env.accessibility;
        ax.answersLater = false;
        ax.roleError.reset();
        for (const auto& answer : std::exchange(ax.heldBack, {}))
            answer();
    }

    void step(const QString& step)
    {
        FakeAccessibility& ax = m_env.accessibility;
        if (step == u"say") {
            // Words that capitalisation leaves as they are, so that each is found again as said.
            const QString phrase = QStringLiteral("%1x").arg(m_phrases.size() + 1);
            m_phrases << phrase;
            if (!m_line->insertText(phrase, false, m_finalized,
                                    [this](const QString& text) { m_finalized = text; }))
                fail(QStringLiteral("\"%1\" was refused before quit").arg(phrase));
        } else if (step == u"read") {
            fieldReads();
        } else if (step == u"focus") {
            focusOn(m_desktop.focused == Program::field ? Program::elsewhere : Program::field);
        } else if (step == u"slow") {
            // The field's program is busy: it answers only at "answer".
            ax.answersLater = true;
        } else if (step == u"mute") {
            // It does not answer in time at all: the question about its field runs out.
            ax.roleError = AccessibilityError::CannotComplete;
        } else if (step == u"answer") {
            answerHeld();
        } else if (step == u"hold") {
            m_env.keys.holdsKeys = true;
            Scheduler::shared().after(KeyInjector::kModifierWaitSeconds, &m_watching, [this] {
                m_env.keys.holdsKeys = false;
                m_env.keys.releaseKeys();
            });
        } else if (step == u"copy") {
            m_desktop.take(Program::other, copied(QStringLiteral("copy %1").arg(++m_copies)), false);
        } else if (step.startsWith(u"wait")) {
            m_env.scheduler.advance(step.mid(4).toDouble());
        } else {
            fail(QStringLiteral("no such step: ") + step);
        }
    }

    // The field reads the clipboard for the paste keys that reached it (within the read limit); a phrase of
    // Talvo's it reads there is typed.
    void fieldReads()
    {
        if (m_desktop.focused != Program::field)
            return;
        while (!m_keys.isEmpty() &&
               now() - m_keys.first() >= ClipboardTextInsertion::kReadLimitSeconds - 1e-6)
            m_keys.removeFirst();
        if (m_keys.isEmpty())
            return;
        m_keys.removeFirst();
        const bool ours = m_desktop.owner == Program::talvo && m_desktop.transient;
        const std::optional<QString> text = m_desktop.ask(Program::field, true);
        if (!ours || !text)
            return;
        for (const QString& word : text->split(u' ', Qt::SkipEmptyParts))
            if (m_phrases.contains(word))
                m_typed << word;
    }

    void end(const QString& how)
    {
        m_ended = true;
        if (how == u"settle") {
            // Whatever was held back comes, and the line and the pastes finish their work.
            const double began = now();
            const auto done = [this] {
                return m_paste->isIdle() && m_line->waitingCount() == 0 &&
                       m_env.accessibility.heldBack.isEmpty();
            };
            while (!done() && now() - began < kQuitWaitLimit) {
                answerHeld();
                m_env.scheduler.advance(0.05);
                QCoreApplication::processEvents();
            }
            if (!done())
                fail(QStringLiteral("the line is not done %1 s after the end").arg(now() - began));
            return;
        }
        // Quit now: the very function the program's quit calls, then nothing more is typed.
        for (const UntypedPhrase& phrase : m_line->quit())
            m_told << phrase.text;
        const int sent = m_keysSent;
        if (how == u"late") {
            const QString phrase = QStringLiteral("%1x").arg(m_phrases.size() + 1);
            m_phrases << phrase;
            if (m_line->insertText(phrase, false, m_finalized, {}))
                fail(QStringLiteral("a phrase handed in after quit was taken"));
        }
        answerHeld();
        m_env.keys.holdsKeys = false;
        m_env.keys.releaseKeys();
        for (int turns = 0; turns < 60; ++turns) {
            m_env.scheduler.advance(0.05);
            QCoreApplication::processEvents();
        }
        if (m_keysSent != sent)
            fail(QStringLiteral("paste keys went out after quit"));
    }

    void checkPhrases()
    {
        const auto inOrder = [this](const QStringList& texts, const QString& what) {
            qsizetype last = -1;
            for (const QString& text : texts) {
                const qsizetype at = m_phrases.indexOf(text);
                if (at < 0)
                    fail(QStringLiteral("%1 \"%2\", which was never said").arg(what, text));
                else if (at < last)
                    fail(QStringLiteral("\"%1\" %2 after a later phrase").arg(text, what));
                last = std::max(last, at);
            }
        };
        inOrder(m_typed, QStringLiteral("typed"));
        inOrder(m_told, QStringLiteral("kept"));
        for (const QString& phrase : std::as_const(m_phrases)) {
            const qsizetype typed = m_typed.count(phrase);
            const qsizetype told = m_told.count(phrase);
            if (typed > 1)
                fail(QStringLiteral("\"%1\" typed %2 times").arg(phrase).arg(typed));
            if (told > 1)
                fail(QStringLiteral("\"%1\" kept %2 times").arg(phrase).arg(told));
            if (typed > 0 && told > 0)
                fail(QStringLiteral("\"%1\" typed and kept").arg(phrase));
            if (typed + told == 0)
                fail(QStringLiteral("\"%1\" neither typed nor kept").arg(phrase));
        }
    }

    InsertionTestEnvironment m_env;
    DesktopPasteboard m_desktop;
    DirectTextInsertion m_direct;
    std::unique_ptr<ClipboardTextInsertion> m_paste;
    std::unique_ptr<AccessibilityTextInsertion> m_line;
    QString m_finalized;
    QStringList m_phrases;
    QStringList m_typed;
    QStringList m_told;
    // When paste keys reached the field, oldest first, until it reads for them.
    QList<double> m_keys;
    int m_keysSent = 0;
    int m_copies = 0;
    bool m_ended = false;
    QObject m_watching;
    QString m_problem;
};

} // namespace

class PastePropertiesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Thousands of pastes: their log lines would bury the shrunk sequence. One sequence asked for by hand
    // (TALVO_PASTE_SEQUENCE, a row of its own) keeps them, to follow what the pastes did.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TALVO_PASTE_SEQUENCE") &&
            qEnvironmentVariableIsEmpty("TALVO_LINE_SEQUENCE"))
            QLoggingCategory::setFilterRules(QStringLiteral("talvo.*=false"));
    }

    void randomSequencesKeepEveryPromise()
    {
        TALVO_CHECK_PROPERTY("pastes beside a desktop's programs", 300, [] {
            // Every step as likely as any other, at every size of the walk.
            const auto pick = [](const QStringList& from) {
                return rc::gen::map(rc::gen::resize(100, rc::gen::inRange<qsizetype>(0, from.size())),
                                    [from](qsizetype i) { return from[i].toStdString(); });
            };
            const auto steps = *rc::gen::container<std::vector<std::string>>(pick(kSteps));
            const std::string ending = *pick(kEnds);
            Sequence sequence;
            for (const std::string& step : steps)
                sequence << QString::fromStdString(step);
            sequence << QString::fromStdString(ending);
            const QString problem = World().run(sequence);
            RC_LOG() << sequence.join(u' ').toStdString() << '\n';
            RC_ASSERT(problem.toStdString() == std::string());
        });
    }

    // Sequences the random walks found wrong once (in the pastes or in the model of the desktop), kept, and
    // the roads of the person's own copy written out.
    void sequencesFound_data()
    {
        QTest::addColumn<QString>("sequence");
        if (const QString asked = qEnvironmentVariable("TALVO_PASTE_SEQUENCE"); !asked.isEmpty())
            QTest::newRow("asked for by hand") << asked;
        QTest::newRow("a manager holds the phrase as quit's wait ends at its limit")
            << QStringLiteral("say wait0.01 takeback limit");
        QTest::newRow("a manager copied the phrase to the primary selection, Quit Now")
            << QStringLiteral("say wait0.01 toprimary now");
        QTest::newRow("a manager copies a phrase to the primary selection, the pastes run on")
            << QStringLiteral("say wait0.01 takeback toprimary say settle");
        QTest::newRow("the person selects, then a manager copies the phrase over it")
            << QStringLiteral("say wait0.01 select toprimary settle");
        QTest::newRow("a manager copies the person's clipboard, then the phrase, to the primary selection")
            << QStringLiteral("say toprimary wait0.01 toprimary settle");
        QTest::newRow("keys waiting for the manager as quit's wait ends at its limit")
            << QStringLiteral("say wait1.5 say wait0.2 takeback wait0.1 limit");
        QTest::newRow("a browser's second read of another program's copy")
            << QStringLiteral("say wait0.01 copy read wait0.01 reread settle");
        QTest::newRow("a manager copies a phrase left on the clipboard to the primary selection")
            << QStringLiteral("say wait1.5 wait0.01 wait0.5 toprimary settle");
        QTest::newRow("a manager takes back the empty text a copy waits behind")
            << QStringLiteral("say wait0.01 copy wait0.01 takeback settle");
        QTest::newRow("another program copies over a manager's copy of the phrase")
            << QStringLiteral("say wait0.01 takeback wait0.01 copy wait0.01 read settle");
        QTest::newRow("two copies before the field reads")
            << QStringLiteral("say wait0.01 copy wait0.01 copy wait0.01 read settle");
        QTest::newRow("the field reads a manager's copy of the phrase, then another copy comes")
            << QStringLiteral("say wait0.01 takeback read copy settle");
        QTest::newRow("the person copies the words in the field, a manager takes their copy")
            << QStringLiteral("say wait0.01 read copyhere takeback settle");
        QTest::newRow(
            "the person copies the words in the field, a manager copies them to the primary selection")
            << QStringLiteral("say wait0.01 read copyhere toprimary settle");
        QTest::newRow("a browser's hold after another program's copy, to the end of the read limit")
            << QStringLiteral("say wait0.01 read copy wait0.01 reread settle");
        QTest::newRow("the person copies the words in the field as the clipboard comes back")
            << QStringLiteral("say wait0.01 read wait0.2 copyhere toprimary wait0.01 settle");
        QTest::newRow("the person copies the words in the field, the next phrase follows")
            << QStringLiteral("say say wait0.01 read copyhere wait0.5 read wait0.5 settle");
        QTest::newRow("the person's copy of the words goes to the primary selection after the restore")
            << QStringLiteral("say wait0.01 toprimary read wait0.5 copyhere toprimary settle");
        QTest::newRow("a browser asks just as the hold after its read ends")
            << QStringLiteral("say wait0.01 read wait0.2 ask reread settle");
        QTest::newRow(
            "a manager copied the phrase to the primary selection, then the person copies its words")
            << QStringLiteral("say wait0.01 toprimary read copyhere settle");
        QTest::newRow("the field reads the moment the read limit ends")
            << QStringLiteral("say wait0.5 wait1.5 wait0.01 read settle");
        QTest::newRow(
            "a browser reads a manager's copy of the phrase, another copy comes before it reads again")
            << QStringLiteral("say wait0.01 takeback read copy wait0.01 reread settle");
        QTest::newRow("the person copies the words in the field, another copy follows at once")
            << QStringLiteral("say wait0.01 read copyhere toprimary copy wait0.01 settle");
        QTest::newRow("the person copies the words of a phrase typed while the next is pasted")
            << QStringLiteral("say say wait0.01 read wait0.2 copyhere toprimary settle");
        QTest::newRow("the field pastes the person's copy of the words it read before")
            << QStringLiteral("say wait0.01 read say wait0.2 copyhere read settle");
        QTest::newRow("a manager takes on the person's copy of the words before Talvo reads it")
            << QStringLiteral("say wait0.01 read say wait0.2 copyhere takeback toprimary settle");
        QTest::newRow("a manager's copy of the phrase on the primary selection as the clipboard comes back")
            << QStringLiteral("say wait0.01 read toprimary wait0.2 wait0.01 settle");
        QTest::newRow(
            "the person copies the words as the primary selection is watched, a manager copies them")
            << QStringLiteral("say wait0.5 takeback wait1.5 read wait0.1 copyhere toprimary wait0.01 settle");
        QTest::newRow("the person copies the words as the next phrase's clipboard is kept aside")
            << QStringLiteral("say wait0.01 read wait0.2 say copyhere toprimary wait0.01 settle");
        QTest::newRow("a phrase no program read is left on the clipboard as quit waits")
            << QStringLiteral("say quit");
        QTest::newRow("a phrase pasted over one left unread as quit's wait ends at its limit")
            << QStringLiteral("say say wait0.1 wait1.5 wait0.5 limit");
        QTest::newRow("a manager takes a phrase left unread as its own before quit")
            << QStringLiteral("say wait1.5 wait1.5 takeback quit");
        QTest::newRow("the person selects during a paste, a manager copies the phrase over it a moment later")
            << QStringLiteral("say wait0.01 select wait0.1 toprimary settle");
        QTest::newRow("the person selects as a phrase is left unread, a manager copies the phrase over it")
            << QStringLiteral("say wait1.5 wait0.5 select wait0.1 toprimary settle");
        QTest::newRow("the person copies the words a manager had copied to the primary selection, a phrase "
                      "follows")
            << QStringLiteral("say wait0.01 say toprimary read copyhere wait0.5 toprimary settle");
        QTest::newRow("the person copies the words as the primary selection is watched, Quit Now")
            << QStringLiteral("say wait0.01 read wait0.2 copyhere wait0.01 toprimary now");
        QTest::newRow("a phrase read over one left unread as quit waits")
            << QStringLiteral("say wait0.5 say wait0.1 wait1.5 read quit");
        QTest::newRow("a manager takes on a phrase left unread, the next is read over it as quit waits")
            << QStringLiteral("say wait1.5 wait1.5 takeback say wait0.01 read quit");
        QTest::newRow("a manager takes back a phrase read over one left unread, Quit Now")
            << QStringLiteral("say wait0.5 say wait0.1 wait1.5 read takeback wait0.2 now");
        QTest::newRow("a browser's first read is of a manager's copy of the phrase, at the read limit")
            << QStringLiteral("say wait1.5 wait0.5 takeback read wait0.1 reread settle");
        QTest::newRow("the field pastes a manager's copy of the person's copy of the words")
            << QStringLiteral("say wait0.01 read say wait0.2 copyhere takeback read settle");
        QTest::newRow("a manager copies the phrase over the person's selection at once")
            << QStringLiteral("say wait0.01 select toprimary wait0.01 toprimary settle");
        QTest::newRow("a manager copies a phrase left unread to the primary selection, the next follows")
            << QStringLiteral("say wait1.5 wait1.5 wait1.5 say toprimary wait0.01 toprimary settle");
        QTest::newRow("another program copies over the person's copy of the words before Talvo reads it")
            << QStringLiteral("say wait0.01 read copyhere toprimary copy wait0.5 say settle");
        QTest::newRow("the person copies the words as the selection is watched, a manager copies them there, "
                      "the next phrase comes at once")
            << QStringLiteral("say wait0.01 read wait0.2 copyhere toprimary say wait0.1 toprimary settle");
        QTest::newRow("another program copies just as the read limit of a phrase nobody read ends")
            << QStringLiteral("say wait0.5 wait1.5 copy settle");
        QTest::newRow("the person copies after a phrase left out for another window, the next is not read")
            << QStringLiteral("skip wait0.01 copy say quit");
        QTest::newRow("a manager takes a phrase back, the next is left out for another window")
            << QStringLiteral("say wait0.01 skip takeback settle");
        QTest::newRow("a keeper copies a phrase its field never reads")
            << QStringLiteral("say wait0.01 keeper wait1.5 wait0.5 settle");
        QTest::newRow("a phrase's keys out and not read at Quit Now") << QStringLiteral("say wait0.5 now");
        QTest::newRow("the selected-text key right after a phrase left out for another window")
            << QStringLiteral("say skip turn wait0.01 read wait0.5 settle");
        QTest::newRow("a phrase heard after Quit Now") << QStringLiteral("say wait0.01 read late");
        QTest::newRow("a terminal's keys wait for its question as quit's wait ends at its limit")
            << QStringLiteral("terminal say wait0.01 limit");
        QTest::newRow("the field reads over a connection of its own")
            << QStringLiteral("say wait0.01 readapart wait0.5 settle");
        QTest::newRow("the keyboard moves to another window while the keys wait for a modifier key")
            << QStringLiteral("sayhere hold wait0.5 focus wait1.5 wait1.5 settle");
        QTest::newRow("the keyboard moves to another window while a terminal's keys wait for its question")
            << QStringLiteral("terminal sayhere wait0.01 focus wait0.5 wait1.5 settle");
        QTest::newRow("another program copies while the keys wait for a modifier key")
            << QStringLiteral("say hold wait0.5 copy wait1.5 wait1.5 settle");
        QTest::newRow("a copy its owner cannot hand over whole, read by the field before Talvo has it")
            << QStringLiteral("say wait0.01 hang copy wait0.01 read settle");
        QTest::newRow("a copy not read whole during a paste, Quit Now once it is told")
            << QStringLiteral("say wait0.01 hang copy wait0.5 now");
        QTest::newRow("a copy not read whole during a paste, Quit Now before its answer")
            << QStringLiteral("say wait0.01 hang copy wait0.1 now");
        QTest::newRow("a busy owner hands over part of its copy, then a manager's copy of the phrase")
            << QStringLiteral("partly say wait0.5 takeback partly settle");
        QTest::newRow("the selected-text key after a phrase typed over a copy its owner could not hand over")
            << QStringLiteral("hang say wait0.5 turn readapart wait0.2 settle");
        QTest::newRow("a terminal's keys wait for its question as a copy not read whole comes")
            << QStringLiteral("terminal say wait0.01 hang copy wait0.5 limit");
        QTest::newRow("the keys wait for a modifier key as a copy not read whole comes, then quit")
            << QStringLiteral("say hold wait0.01 hang copy wait0.5 quit");
        QTest::newRow("a terminal pasting the primary selection reads a manager's copy of the phrase there")
            << QStringLiteral("xterm say wait0.01 toprimary read settle");
        QTest::newRow("the person selects in a terminal pasting the primary selection before it reads")
            << QStringLiteral("xterm say wait0.01 select read wait1.5 wait0.5 quit");
        QTest::newRow("the person copies as a terminal pasting the primary selection is about to read it")
            << QStringLiteral("xterm say wait0.01 copy wait0.01 read settle");
        QTest::newRow(
            "the person copies during a paste of the primary selection, and selects before it reads")
            << QStringLiteral("xterm say wait0.01 copy select wait1.5 wait1.5 settle");
        QTest::newRow("the person copies during a paste of the primary selection the terminal never reads")
            << QStringLiteral("xterm say wait0.01 copy wait1.5 wait1.5 settle");
        QTest::newRow("the person copies the words, a manager copies them to the primary selection, a phrase "
                      "heard after Quit Now")
            << QStringLiteral("say wait0.01 readapart copyhere toprimary late");
        QTest::newRow("the person's copy of the words cannot be read whole, a manager copies them, quit")
            << QStringLiteral("say wait0.01 readapart hang say wait0.2 copyhere toprimary quit");
        QTest::newRow("a manager takes back a phrase a terminal pasting the primary selection never reads")
            << QStringLiteral("xterm say wait0.01 takeback settle");
        QTest::newRow(
            "the person copies while the next paste of the primary selection keeps that aside, quit")
            << QStringLiteral("xterm say wait0.01 say read toprimary wait0.2 copy wait0.01 quit");
        QTest::newRow("the person copies the words, a manager copies them to the primary selection, Quit Now "
                      "in the same moment")
            << QStringLiteral("say wait0.01 read copyhere toprimary late");
        QTest::newRow("the person copies the words as the primary selection is watched, a manager copies "
                      "them there, quit in the same moment")
            << QStringLiteral("say wait0.01 read wait0.2 copyhere toprimary quit");
        QTest::newRow("a field busy past the read limit beside a manager holding the phrase")
            << QStringLiteral("say busy wait0.01 takeback wait1.5 wait0.5 wait0.5 wake settle");
        QTest::newRow("a field busy past the read limit beside a manager holding the phrase, quit meanwhile")
            << QStringLiteral("say busy wait0.01 takeback wait1.5 wait0.5 wait0.5 quit");
        QTest::newRow("a field busy past the read limit, its phrase on Talvo's clipboard")
            << QStringLiteral("say busy wait1.5 wait0.5 wait0.5 wake settle");
        QTest::newRow("the field reads a manager's copy of the phrase in time")
            << QStringLiteral("say wait0.01 takeback wait0.01 read wait0.5 settle");
        QTest::newRow("a busy field's late read brings the person's copy back, a phrase and a copy follow")
            << QStringLiteral("busy say wait1.5 wait1.5 wake say copy quit");
        QTest::newRow("a busy field wakes to words kept for the person after its phrase")
            << QStringLiteral("busy say keep wait1.5 wait0.5 wait0.1 wake settle");
        QTest::newRow("a busy field wakes after the keyboard moved to another window")
            << QStringLiteral("say busy wait0.01 focus wake copy settle");
        QTest::newRow(
            "the person copies the words a busy field pasted late, as the next phrase is left unread")
            << QStringLiteral("busy say wait0.5 wait1.5 wait0.01 say wake copyhere quit");
        QTest::newRow("the person selects in a terminal pasting the primary selection as the next phrase's "
                      "clipboard is kept aside")
            << QStringLiteral("xterm say say wait0.01 read takeback wait0.2 select settle");
        QTest::newRow(
            "the person copies the words of a phrase said in the field as the keys of the next wait "
            "for a terminal, the keyboard moves to another window")
            << QStringLiteral("sayhere wait0.01 say terminal read wait0.5 hang copyhere focus settle");
        QTest::newRow("the person copies the words in a field too busy to hand them over in time, a manager "
                      "copies them to the primary selection, another copy follows")
            << QStringLiteral("say wait0.01 readapart hang copyhere wait0.01 toprimary copy settle");
        QTest::newRow("a manager takes on the person's copy of the words of a phrase left unread, Quit Now")
            << QStringLiteral("busy say wait0.5 wait1.5 wait0.01 say wake copyhere takeback now");
        QTest::newRow("twelve phrases into a terminal that never asks for them")
            << QStringLiteral("say say say say say say say say say say say terminal say settle");
        QTest::newRow("twelve phrases into a terminal that never asks for them, quit")
            << QStringLiteral("say say say say say say say say say say say terminal say quit");
        QTest::newRow("a keeper looks at the phrase left for a busy field on another machine, which wakes")
            << QStringLiteral("far busy say wait1.5 wait1.5 keeper wake settle");
        QTest::newRow("a manager takes on the person's copy of the words of a phrase left unread, then quit")
            << QStringLiteral("busy say wait0.5 wait1.5 wait0.01 say wake copyhere takeback quit");
    }
    void sequencesFound()
    {
        QFETCH(QString, sequence);
        const QString problem = World().run(sequence.split(u' '));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The dictation's line in front of the pastes, driven by random sequences.
    void randomDictationsThroughTheLineKeepEveryPhrase()
    {
        TALVO_CHECK_PROPERTY("phrases through the dictation's line", 300, [] {
            const auto pick = [](const QStringList& from) {
                return rc::gen::map(rc::gen::resize(100, rc::gen::inRange<qsizetype>(0, from.size())),
                                    [from](qsizetype i) { return from[i].toStdString(); });
            };
            const auto steps = *rc::gen::container<std::vector<std::string>>(pick(kLineSteps));
            const std::string ending = *pick(kLineEnds);
            Sequence sequence;
            for (const std::string& step : steps)
                sequence << QString::fromStdString(step);
            sequence << QString::fromStdString(ending);
            const QString problem = LineWorld().run(sequence);
            RC_LOG() << sequence.join(u' ').toStdString() << '\n';
            RC_ASSERT(problem.toStdString() == std::string());
        });
    }

    // Sequences through the line the random walks found wrong once, kept.
    void lineSequencesFound_data()
    {
        QTest::addColumn<QString>("sequence");
        if (const QString asked = qEnvironmentVariable("TALVO_LINE_SEQUENCE"); !asked.isEmpty())
            QTest::newRow("asked for by hand") << asked;
        QTest::newRow("a phrase typed, the next kept as the keyboard moved")
            << QStringLiteral("say wait0.01 read focus say settle");
        QTest::newRow("the field stops answering while the phrase before is on its way")
            << QStringLiteral("say mute say settle");
        QTest::newRow("asked about again as the keys wait for a modifier key, then quit")
            << QStringLiteral("say focus hold focus wait0.01 focus say quit");
        QTest::newRow("a phrase's keys out and not read at quit") << QStringLiteral("say wait0.01 quit");
        QTest::newRow("another program copies as the keys wait, the phrase asked about again")
            << QStringLiteral("say hold wait0.01 copy focus say settle");
    }
    void lineSequencesFound()
    {
        QFETCH(QString, sequence);
        const QString problem = LineWorld().run(sequence.split(u' '));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

QTEST_MAIN(PastePropertiesTest)
#include "tst_paste_properties.moc"
