#include "DiskModel.h"
#include "NotesTestEnvironment.h"
#include "notes/NoteManager.h"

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
// folder). Every word the person typed is owed only once the writer caught up.
namespace {

using DiskModel::Step;

const QStringList kinds{
    QStringLiteral("list"),   QStringLiteral("list"),   QStringLiteral("open"),  QStringLiteral("open"),
    QStringLiteral("type"),   QStringLiteral("type"),   QStringLiteral("type"),  QStringLiteral("rename"),
    QStringLiteral("delete"), QStringLiteral("create"), QStringLiteral("save"),  QStringLiteral("busy"),
    QStringLiteral("busy"),   QStringLiteral("quit"),   QStringLiteral("start"), QStringLiteral("write"),
    QStringLiteral("write"),  QStringLiteral("edit"),   QStringLiteral("edit"),  QStringLiteral("edit"),
    QStringLiteral("remove"), QStringLiteral("chmod"),  QStringLiteral("mix"),   QStringLiteral("tag"),
    QStringLiteral("link")};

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
        start();
    }
    ~Run() { release(); }

    // The first broken promise, or nothing.
    QString run(const QList<Step>& steps)
    {
        for (qsizetype i = 0; i < steps.size(); ++i) {
            perform(steps[i]);
            if (const QString broken = disk.check(!m_gate); !broken.isEmpty())
                return QStringLiteral("after step %1 (%2): %3").arg(i + 1).arg(steps[i].kind, broken);
        }
        quit();
        if (const QString broken = disk.check(true); !broken.isEmpty())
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

    void settle()
    {
        if (m_gate)
            return;
        env.settle();
    }
    void release()
    {
        if (!m_gate)
            return;
        m_gate->set_value();
        m_gate.reset();
        env.settle();
    }
    void waitForList()
    {
        (void)QTest::qWaitFor([this] { return !m_manager->isLoading(); }, 10000);
        QCoreApplication::processEvents();
    }
    void start()
    {
        m_manager = std::make_unique<NoteManager>(env.storage, env.scheduler, nullptr);
        // The page goes on with the version kept beside a file another program changed.
        QObject::connect(m_manager.get(), &NoteManager::keptAsNewNote,
                         [this](const NotePtr& original, const NotePtr& kept) {
                             if (m_open == original)
                                 m_open = kept;
                         });
        m_manager->loadNotes();
        waitForList();
    }
    void quit()
    {
        release();
        env.settle();
        m_open.reset();
        m_manager.reset();
    }

    void perform(const Step& step)
    {
        const QString& kind = step.kind;
        env.scheduler.advance(61);
        const bool theirs = kind == u"write" || kind == u"edit" || kind == u"remove" || kind == u"chmod" ||
                            kind == u"mix" || kind == u"tag" || kind == u"link";
        // Between a quit and a start only another program acts.
        if (!m_manager && !theirs && kind != u"start")
            return;
        if (kind == u"list") {
            m_manager->loadNotes();
            waitForList();
        } else if (kind == u"open") {
            m_open = noteAt(step.pick);
            if (m_open)
                (void)m_open->content();
        } else if (kind == u"type" || kind == u"rename") {
            if (!m_open || m_open->isReadOnly())
                return;
            disk.actOnDigest(m_open->readDigest());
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
            const NotePtr note = m_open ? m_open : noteAt(step.pick);
            if (!note)
                return;
            release();
            disk.actOnDigest(note->readDigest());
            const QString fileName = note->lastSavedFilename().value_or(QString());
            const QByteArray before = disk.read(fileName) + note->content().toUtf8();
            m_manager->deleteNote(note);
            env.settle();
            if (!m_manager->noteWithId(note->id())) {
                disk.forgetWhatLeft(before, {});
                disk.forgetTagsThatLeft();
                disk.forgetLinksThatLeft();
                if (m_open == note)
                    m_open.reset();
            }
        } else if (kind == u"create") {
            m_manager->createNote(QStringLiteral("New %1").arg(disk.next()), {},
                                  [this](const NotePtr& note) { m_open = note; });
            release();
            env.settle();
        } else if (kind == u"save") {
            release();
            env.settle();
        } else if (kind == u"busy") {
            if (m_gate)
                return;
            env.settle();
            m_gate.emplace();
            std::shared_future<void> released = m_gate->get_future().share();
            env.storage.writer().remove(BaseNoteStorage::newNoteId(), [released] {
                released.wait();
                return Result<void>{};
            });
        } else if (kind == u"quit") {
            quit();
        } else if (kind == u"start") {
            if (m_manager)
                quit();
            start();
        } else {
            performTheirs(step);
        }
    }

    void performTheirs(const Step& step)
    {
        const QString& kind = step.kind;
        const int count = disk.next();
        const QByteArray line = "theirs" + QByteArray::number(count);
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
    std::unique_ptr<NoteManager> m_manager;
    NotePtr m_open;
    std::optional<std::promise<void>> m_gate;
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
        // A mistake of the model, kept: a tag taken for another whose name begins the same.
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
