#include "DiskModel.h"
#include "NotesTestEnvironment.h"
#include "notes/NoteManager.h"

#include <QSignalSpy>
#include <QtTest>

#include <future>
#include <memory>

// The note store driven as a person and another program would, one step at a time, against what must stay
// on disk (see DiskModel.h). Steps are written "kind pick variant", separated by ";".
//
// The person: list, open <note>, type, rename, delete <note>, create, save (the writer catches up), quit,
// start; "busy" holds the writer so that saves wait in line until the next save, quit or start. Another
// program: write <variant> (a new file), edit <file> <variant> (adds a line of its own; the variant writes
// CRLF, a byte-order mark or a front-matter key of its own), mix <file> (adds a line with the other line
// end), remove <file>, chmod <file>, tag <file> (a file manager's tag), link <file> (a link to it in the
// folder), touch <file> (its time only), again <file> <variant> (the same bytes written again, in place or by
// a rename), revert <file> (a change and its revert), eol <file> (an editor's save adds a final line break),
// sync <variant> (a sync tool writes every file back by a rename: what it reads now, or for the odd variants
// what it read at its last round, an echo of an older version). Every word the person typed is owed only
// once the writer caught up, and after a sync tool's echo only once Talvo looked again (at quit).
//
// Who acted on which bytes is the model's own: the person acted on the bytes a note's text was read from
// (at its first opening) or, for a note never opened, those it was listed from; Talvo's bytes are what
// changed in the folder at the person's steps. A conflict copy ("(edited in Talvo)") is due only where a
// note's file holds bytes another program wrote after the note's text was read, and once per such change.
namespace {

using DiskModel::Step;

const QStringList kinds{
    QStringLiteral("list"),   QStringLiteral("list"),   QStringLiteral("open"),  QStringLiteral("open"),
    QStringLiteral("type"),   QStringLiteral("type"),   QStringLiteral("type"),  QStringLiteral("rename"),
    QStringLiteral("delete"), QStringLiteral("create"), QStringLiteral("save"),  QStringLiteral("busy"),
    QStringLiteral("busy"),   QStringLiteral("quit"),   QStringLiteral("start"), QStringLiteral("write"),
    QStringLiteral("write"),  QStringLiteral("edit"),   QStringLiteral("edit"),  QStringLiteral("edit"),
    QStringLiteral("remove"), QStringLiteral("chmod"),  QStringLiteral("mix"),   QStringLiteral("tag"),
    QStringLiteral("link"),   QStringLiteral("touch"),  QStringLiteral("again"), QStringLiteral("revert"),
    QStringLiteral("eol"),    QStringLiteral("sync")};

class Run
{
public:
    Run()
        : env(QStringLiteral("note-store-model"))
        , disk(env.root, env.notesDir())
    {
        // What lies beside the notes folder, which no step may change.
        writeOutside(env.root + QStringLiteral("/data/Talvo/settings.conf"), "kept");
        writeOutside(env.root + QStringLiteral("/data/Talvo/LocalNotes.md"), "beside the folder");
        disk.keepWhatIsOutside();
        // The folder as a start finds it: a note Talvo wrote, one another program keeps with keys and line
        // ends of its own, a plain Markdown file and one with mixed line ends.
        const QString id = QStringLiteral("0F3C1E2A-5B6D-4E7F-8A9B-0C1D2E3F4A5B");
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        disk.writeTheirs(id + QStringLiteral(".md"),
                         NoteStorage::fileText(
                             {id, QStringLiteral("Groceries"), QStringLiteral("- theirs90001"), date, date}));
        disk.writeTheirs(QStringLiteral("journal.md"),
                         "\xEF\xBB\xBF---\r\nauthor: Ann\r\ntitle: Journal\r\n---\r\n"
                         "\r\nMonday theirs90002\r\n");
        disk.writeTheirs(QStringLiteral("plain.md"), "Plain theirs90003");
        disk.writeTheirs(QStringLiteral("mixed.md"), "Tuesday theirs90004\r\nWednesday theirs90005\nend\r\n");
        // A file manager's tag on one, and a link to another.
        disk.tagTheirs(QStringLiteral("journal.md"));
        disk.linkTheirs(QStringLiteral("plain.md"));
        disk.tookAnotherProgramsStep();
        start();
    }
    ~Run() { release(); }

    // The first broken promise, or nothing.
    QString run(const QList<Step>& steps)
    {
        for (qsizetype i = 0; i < steps.size(); ++i) {
            perform(steps[i]);
            QString broken = m_broken;
            if (broken.isEmpty())
                broken = disk.check(!m_gate && !m_echoed);
            if (!broken.isEmpty())
                return QStringLiteral("after step %1 (%2): %3").arg(i + 1).arg(steps[i].kind, broken);
        }
        quit();
        QString broken = m_broken;
        if (broken.isEmpty())
            broken = disk.check(true);
        if (!broken.isEmpty())
            return QStringLiteral("after the last quit: ") + broken;
        return {};
    }

private:
    static void writeOutside(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    NotePtr noteAt(int pick) const
    {
        if (!m_manager || m_manager->notes().isEmpty())
            return nullptr;
        return m_manager->notes()[pick % m_manager->notes().size()];
    }

    // Waits for the writer, then delivers its answers to the main thread.
    void settleWriter()
    {
        if (!m_storage)
            return;
        m_storage->waitForIdle();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void settle()
    {
        if (m_gate)
            return;
        settleWriter();
    }
    void release()
    {
        if (!m_gate)
            return;
        m_gate->set_value();
        m_gate.reset();
        settleWriter();
        // The looks that waited ran now: with nothing typed since, each note took another program's change.
        for (const NotePtr& note : std::exchange(m_lookedWhileBusy, {}))
            if (!m_typedWhileBusy.contains(note))
                seesTheirs(note);
        m_typedWhileBusy.clear();
    }
    // A note with nothing typed waiting, opened again or looked at once the person left it, shows its file as
    // it is now when another program changed it since its text was read: its bytes are neither one of the
    // versions the note was read from nor Talvo's.
    void seesTheirs(const NotePtr& note)
    {
        if (!note || !m_read.contains(note) || m_typedWhileBusy.contains(note))
            return;
        const QString file = fileOf(note);
        if (file.isEmpty() || !QFileInfo::exists(disk.path(file)))
            return;
        const QByteArray bytes = disk.read(file);
        const QByteArray digest = DiskModel::Folder::digestOf(bytes);
        if (m_versions.value(note).contains(digest) || disk.isTalvos(bytes))
            return;
        m_read.insert(note, digest);
        m_versions[note].insert(digest);
    }
    void waitForList()
    {
        (void)QTest::qWaitFor([this] { return !m_manager->isLoading(); }, 10000);
        QCoreApplication::processEvents();
    }
    void start()
    {
        // A start has a store and writer of its own, which know nothing of what was written before.
        m_storage = std::make_unique<NoteStorage>();
        disk.forgetTalvosWrites();
        m_manager = std::make_unique<NoteManager>(*m_storage, env.scheduler, nullptr);
        // The page goes on with the version kept beside a file another program changed; the original note
        // shows that file from now on.
        QObject::connect(m_manager.get(), &NoteManager::keptAsNewNote,
                         [this](const NotePtr& original, const NotePtr& kept) {
                             if (m_open == original)
                                 m_open = kept;
                             m_takes.append(original);
                             m_takes.append(kept);
                         });
        m_manager->loadNotes();
        waitForList();
        noteListed();
    }
    void quit()
    {
        release();
        settleWriter();
        m_open.reset();
        // What the manager does at quit runs while the store lives.
        m_manager.reset();
        settleWriter();
        lookAtTalvosWrites();
        m_read.clear();
        m_versions.clear();
        m_lookedWhileBusy.clear();
        m_typedWhileBusy.clear();
        m_listed.clear();
        m_copiesMade.clear();
        m_takes.clear();
        m_echoed = false;
        m_storage.reset();
    }

    // The notes listed now that were not listed before: the bytes each was listed from.
    void noteListed()
    {
        for (const NotePtr& note : m_manager->notes())
            if (!m_listed.contains(note))
                m_listed.insert(note, DiskModel::Folder::digestOf(disk.read(fileOf(note))));
    }
    QString fileOf(const NotePtr& note) const { return note->lastSavedFilename().value_or(QString()); }
    // The person reads the note's text (the first time for this note object): these are the bytes of it.
    void noteRead(const NotePtr& note)
    {
        if (note && !m_read.contains(note)) {
            m_read.insert(note, DiskModel::Folder::digestOf(disk.read(fileOf(note))));
            m_versions[note].insert(m_read.value(note));
        }
    }
    // What the person acted on when changing or deleting the note.
    QByteArray actedOn(const NotePtr& note) const
    {
        return m_read.contains(note) ? m_read.value(note) : m_listed.value(note);
    }

    // Talvo's writes since the last step; each conflict copy among them must be due: another program wrote
    // a note's file after the note's text was read, with bytes that are neither what was read nor Talvo's,
    // and no copy was made for that change yet.
    void lookAtTalvosWrites()
    {
        const QStringList added = disk.lookAtTalvosWrites();
        for (const QString& name : added) {
            if (!disk.read(name).contains("(edited in Talvo)"))
                continue;
            bool due = false;
            for (auto it = m_read.cbegin(); it != m_read.cend() && !due; ++it) {
                const QString file = fileOf(it.key());
                if (file.isEmpty() || !disk.holdsTheirs(file))
                    continue;
                const QByteArray theirs = DiskModel::Folder::digestOf(disk.read(file));
                if (theirs == it.value() || disk.isTalvos(disk.read(file)) ||
                    m_copiesMade.contains(file + u'/' + QString::fromLatin1(theirs.toHex())))
                    continue;
                m_copiesMade.insert(file + u'/' + QString::fromLatin1(theirs.toHex()));
                due = true;
            }
            if (!due && m_broken.isEmpty())
                m_broken = QStringLiteral("a conflict copy %1 was made with no change of another program to "
                                          "keep beside")
                               .arg(name);
        }
        // An original whose version was kept beside shows its file as it is now; the version kept beside is
        // read from its new file.
        for (const NotePtr& original : std::as_const(m_takes)) {
            m_read.insert(original, DiskModel::Folder::digestOf(disk.read(fileOf(original))));
            m_versions[original] = {m_read.value(original)};
        }
        m_takes.clear();
    }

    void perform(const Step& step)
    {
        const QString& kind = step.kind;
        env.scheduler.advance(61);
        const bool theirs = kind == u"write" || kind == u"edit" || kind == u"remove" || kind == u"chmod" ||
                            kind == u"mix" || kind == u"tag" || kind == u"link" || kind == u"touch" ||
                            kind == u"again" || kind == u"revert" || kind == u"eol" || kind == u"sync";
        // Between a quit and a start only another program acts.
        if (!m_manager && !theirs && kind != u"start")
            return;
        if (theirs) {
            performTheirs(step);
            disk.tookAnotherProgramsStep();
            return;
        }
        performOwn(step);
        lookAtTalvosWrites();
    }

    void performOwn(const Step& step)
    {
        const QString& kind = step.kind;
        if (kind == u"list") {
            m_manager->loadNotes();
            waitForList();
            noteListed();
        } else if (kind == u"open") {
            // The page looks once more at the note the person leaves.
            const NotePtr next = noteAt(step.pick);
            if (m_open && m_open != next) {
                m_open->lookAgain();
                if (m_gate)
                    m_lookedWhileBusy.append(m_open);
                settle();
                if (!m_gate)
                    seesTheirs(m_open);
            }
            m_open = next;
            if (m_open) {
                seesTheirs(m_open);
                noteRead(m_open);
                m_manager->openNote(m_open);
                (void)m_open->content();
            }
        } else if (kind == u"type" || kind == u"rename") {
            if (!m_open || m_open->isReadOnly())
                return;
            disk.actOnDigest(actedOn(m_open));
            if (m_gate)
                m_typedWhileBusy.insert(m_open);
            if (kind == u"type") {
                const QString word = QStringLiteral(" typed%1").arg(disk.next());
                m_open->updateContent(m_open->content() + word);
                disk.owe(word.trimmed());
            } else {
                m_open->updateTitle(QStringLiteral("Title %1").arg(disk.next()));
            }
            m_manager->announceChange();
            settle();
        } else if (kind == u"delete") {
            // What waited is written first: the person deletes what is shown then.
            release();
            lookAtTalvosWrites();
            const NotePtr note = m_open ? m_open : noteAt(step.pick);
            if (!note)
                return;
            disk.actOnDigest(actedOn(note));
            const QString fileName = note->lastSavedFilename().value_or(QString());
            // Looked at as a search would: a note deleted from the list is not opened.
            const QByteArray before = disk.read(fileName) + note->contentForReading().toUtf8();
            QSignalSpy refused(m_manager.get(), &NoteManager::deleteFailed);
            m_manager->deleteNote(note);
            settleWriter();
            if (!m_manager->noteWithId(note->id())) {
                disk.forgetWhatLeft(before, {});
                disk.forgetTagsThatLeft();
                disk.forgetLinksThatLeft();
                if (m_open == note)
                    m_open.reset();
            } else if (!refused.isEmpty() &&
                       refused.first().at(1).toString() == Note::changedBeforeDeleteMessage()) {
                // The note now shows the newer file another program wrote, as the message says.
                m_read.insert(note, DiskModel::Folder::digestOf(disk.read(fileOf(note))));
                m_versions[note].insert(m_read.value(note));
            }
        } else if (kind == u"create") {
            m_manager->createNote(QStringLiteral("New %1").arg(disk.next()), {}, [this](const NotePtr& note) {
                m_open = note;
                noteRead(note);
            });
            release();
            settleWriter();
        } else if (kind == u"save") {
            release();
            settleWriter();
        } else if (kind == u"busy") {
            if (m_gate)
                return;
            settleWriter();
            m_gate.emplace();
            std::shared_future<void> released = m_gate->get_future().share();
            m_storage->writer().remove(BaseNoteStorage::newNoteId(), [released] {
                released.wait();
                return Result<void>{};
            });
        } else if (kind == u"quit") {
            quit();
        } else if (kind == u"start") {
            if (m_manager)
                quit();
            start();
        }
    }

    void performTheirs(const Step& step)
    {
        const QString& kind = step.kind;
        const int count = disk.next();
        const QByteArray line = "theirs" + QByteArray::number(count);
        if (kind == u"sync") {
            // Every file written back by a rename: what the tool reads now, or (an echo) what it read at its
            // last round, where it read one.
            const bool echo = step.variant % 2 == 1;
            QMap<QString, QByteArray> reading;
            for (const QString& name : disk.files()) {
                if (disk.isLink(name) || name.startsWith(u'.'))
                    continue;
                const QByteArray now = disk.read(name);
                reading.insert(name, now);
                const QByteArray bytes = echo ? m_syncRead.value(name, now) : now;
                // An echo of what Talvo wrote, or of what the person's note was read from, takes out no
                // word of the person's while Talvo runs: it is Talvo's to write again. Anything else is the
                // tool's hand.
                const bool ownPutBack = m_manager && (disk.isTalvos(bytes) || disk.isActedOn(bytes));
                disk.forgetWhatLeft(now, bytes, ownPutBack ? QByteArray("theirs") : QByteArray());
                m_echoed = m_echoed || (ownPutBack && bytes != now);
                disk.writeTheirs(name, bytes, true);
            }
            m_syncRead = reading;
            return;
        }
        if (kind == u"write") {
            const QString name = QStringLiteral("other %1.md").arg(count);
            QByteArray bytes;
            switch (step.variant % 4) {
            case 0:
                bytes = "A list\n" + line + "\n";
                break;
            case 1:
                bytes = "A list\r\n" + line + "\r\n";
                break;
            case 2:
                bytes = "\xEF\xBB\xBF# Heading\n\n" + line;
                break;
            default: {
                // A copy of a note's file another program made, id and all.
                const QString copied = disk.fileAt(step.pick);
                const QString held = NoteStorage::heldId(QString::fromUtf8(disk.read(copied)));
                bytes = "---\nid: " + held.toUtf8() + "\nauthor: Ann\ntitle: Copy\n---\n\n" + line;
            }
            }
            disk.writeTheirs(name, bytes);
            return;
        }
        const QString name = disk.fileAt(step.pick);
        if (name.isEmpty())
            return;
        if (kind == u"remove") {
            disk.removeTheirs(name);
            return;
        }
        // What another program writes, changes or tags is the file itself, not a link to it.
        if (disk.isLink(name))
            return;
        const QByteArray before = disk.read(name);
        if (kind == u"touch") {
            QFile file(disk.path(name));
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600 * (step.variant + 1)),
                                 QFileDevice::FileModificationTime);
            return;
        }
        if (kind == u"again") {
            // Only what is already owed is owed: the same bytes add nothing.
            disk.writeTheirs(name, before, step.variant % 2 == 1, false);
            return;
        }
        if (kind == u"revert") {
            disk.writeTheirs(name, before + "\n" + line, false, false);
            disk.writeTheirs(name, before, false, false);
            return;
        }
        if (kind == u"eol") {
            // An editor's save: a final line break where there was none (its line is no new one).
            if (!before.endsWith('\n') && !before.isEmpty())
                disk.writeTheirs(name, before + "\n", step.variant % 2 == 1, false);
            return;
        }
        if (kind == u"edit" || kind == u"mix") {
            QByteArray bytes = before;
            switch (kind == u"mix" ? 4 : step.variant % 4) {
            case 0:
                bytes += "\n" + line;
                break;
            case 1:
                bytes.replace("\r\n", "\n").replace("\n", "\r\n");
                bytes += "\r\n" + line + "\r\n";
                break;
            case 2:
                if (!bytes.startsWith("\xEF\xBB\xBF"))
                    bytes.prepend("\xEF\xBB\xBF");
                bytes += "\n" + line;
                break;
            case 3:
                if (bytes.startsWith("---\n"))
                    bytes.insert(4, "source: " + line + "\n");
                else
                    bytes.prepend("---\nsource: " + line + "\n---\n");
                break;
            default:
                bytes = disk.mixedEnds(bytes, line);
            }
            disk.forgetWhatLeft(before, bytes);
            disk.writeTheirs(name, bytes);
        } else if (kind == u"chmod") {
            disk.chmodTheirs(name);
        } else if (kind == u"tag") {
            disk.tagTheirs(name);
        } else if (kind == u"link") {
            disk.linkTheirs(name);
        }
    }

    NotesTestEnvironment env;
    DiskModel::Folder disk;
    std::unique_ptr<NoteStorage> m_storage;
    std::unique_ptr<NoteManager> m_manager;
    NotePtr m_open;
    std::optional<std::promise<void>> m_gate;
    // Per note object of this run: the digest of the bytes its text was read from, and of those it was
    // listed from.
    QHash<NotePtr, QByteArray> m_read;
    QHash<NotePtr, QByteArray> m_listed;
    // Per note object: every version its text was read from in this run.
    QHash<NotePtr, QSet<QByteArray>> m_versions;
    // Notes left, and notes typed in, while the writer was held.
    QList<NotePtr> m_lookedWhileBusy;
    QSet<NotePtr> m_typedWhileBusy;
    // The other programs' changes ("<file>/<digest>") a conflict copy was made for.
    QSet<QString> m_copiesMade;
    // Originals whose version was kept beside in the step now running.
    QList<NotePtr> m_takes;
    // What the sync tool read at its last round, per file.
    QMap<QString, QByteArray> m_syncRead;
    // A sync tool put an older version back: the words are due only once Talvo looked again (at quit).
    bool m_echoed = false;
    QString m_broken;
};

} // namespace

class TestNoteStoreProperty : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyonesBytesAndWordsAreKept()
    {
        const auto property = [] {
            const QList<Step> steps = DiskModel::drawSteps(kinds);
            Run run;
            const QString broken = run.run(steps);
            RC_LOG() << DiskModel::showSteps(steps).toStdString() << "\n";
            RC_ASSERT(broken.toStdString() == std::string());
        };
        TALVO_CHECK_PROPERTY("note store", 40, property);
    }

    // Sequences the property above found, kept as they were shrunk, and the road of a save that waited in
    // the writer's line while another program wrote the file.
    void sequencesFoundBefore_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("typed after their edit") << QStringLiteral("open 0 0; edit 1 0; type 0 0");
        QTest::newRow("typed into a copy of a deleted note")
            << QStringLiteral("open 0 0; type 0 0; write 0 3; delete 0 0; list 0 0; open 0 0; type 0 0");
        QTest::newRow("typed while their edit waited")
            << QStringLiteral("write 0 0; list 0 0; open 0 0; busy 0 0; type 0 0; edit 0 0; save 0 0");
        // Found by the property once a file manager's tags, mixed line ends and links were in the folder,
        // each before its mend.
        QTest::newRow("typed into a tagged file") << QStringLiteral("open 0 0; type 0 0");
        QTest::newRow("typed into the note listed through a link") << QStringLiteral("open 1 0; type 0 0");
        QTest::newRow("typed into a file with mixed line ends") << QStringLiteral("open 2 0; type 0 0");
        QTest::newRow("a link made while the save of its note waited")
            << QStringLiteral("edit 0 1; edit 0 3; busy 0 0; list 0 0; open 0 0; type 0 0; link 0 0");
        // Found once the model judged from the steps alone who acted on which bytes, each before its mend: a
        // note changed between listing and opening, an editor's final line break, a sync tool's late echo of
        // an earlier save (typed on, and left).
        QTest::newRow("typed on a note changed before it was opened")
            << QStringLiteral("edit 3 0; open 2 0; type 0 0");
        QTest::newRow("a final line break added while a save waited")
            << QStringLiteral("open 0 0; type 0 0; busy 0 0; type 0 0; eol 0 0");
        QTest::newRow("typed after a sync tool put an earlier save back")
            << QStringLiteral("open 0 0; type 0 0; sync 0 0; type 0 0; sync 0 1; type 0 0");
        QTest::newRow("left after a sync tool put an earlier save back")
            << QStringLiteral("open 0 0; type 0 0; sync 0 0; type 0 0; sync 0 1; open 1 0");
        // A mistake of the model, kept: a tag taken for another whose name begins the same.
        // Found once a note left with nothing typed took another program's change whole: the version it
        // was first read from, put back by a sync tool, is that tool's to keep.
        QTest::newRow("the version first read put back after a change was taken")
            << QStringLiteral("open 2 0; sync 0 0; edit 3 0; open 0 0; sync 0 1");
        QTest::newRow("typed on a change taken, over the version first read put back")
            << QStringLiteral("open 1 0; sync 0 0; type 0 0; edit 2 0; open 0 0; sync 0 1; type 0 0");
        QTest::newRow("a file's tag deleted with its note, another tagged") << QStringLiteral(
            "write 0 0; write 0 0; write 0 0; remove 0 0; write 0 0; write 0 0; tag 2 0; delete 0 0");
    }
    void sequencesFoundBefore()
    {
        QFETCH(QString, steps);
        Run run;
        const QString broken = run.run(DiskModel::parseSteps(steps));
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
};

QTEST_GUILESS_MAIN(TestNoteStoreProperty)
#include "tst_note_store_property.moc"
