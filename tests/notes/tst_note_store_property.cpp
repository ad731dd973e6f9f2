#include "NotesTestEnvironment.h"
#include "PropertyCheck.h"
#include "notes/NoteManager.h"

#include <QDirIterator>
#include <QSet>
#include <QtTest>

#include <future>
#include <memory>

// The note store driven as a person and another program would, one step at a time, against what must stay
// on disk. Steps are written "kind pick variant", separated by ";".
//
// The person: list, open <note>, type, rename, delete <note>, create, save (the writer catches up), quit,
// start; "busy" holds the writer so that saves wait in line until the next save, quit or start. Another
// program: write <variant> (a new file), edit <file> <variant> (adds a line of its own; the variant writes
// CRLF, a byte-order mark or a front-matter key of its own), remove <file>, chmod <file>.
//
// What must hold after every step:
// - a file another program wrote keeps its bytes and mode unless the person changed or deleted a note read
//   from those very bytes;
// - every line another program wrote and every word the person typed is in some file of the folder (once the
//   writer caught up), unless another program took it out of its file or the person deleted its note;
// - nothing is written outside the notes folder.
namespace {

struct Step
{
    QString kind;
    int pick = 0;
    int variant = 0;
};

QList<Step> parseSteps(const QString& text)
{
    QList<Step> steps;
    for (const QString& part : text.split(u';', Qt::SkipEmptyParts)) {
        const QStringList words = part.simplified().split(u' ');
        steps.append({words.value(0), words.value(1).toInt(), words.value(2).toInt()});
    }
    return steps;
}

QString showSteps(const QList<Step>& steps)
{
    QStringList parts;
    for (const Step& step : steps)
        parts << QStringLiteral("%1 %2 %3").arg(step.kind).arg(step.pick).arg(step.variant);
    return parts.join(QStringLiteral("; "));
}

const QStringList kinds{
    QStringLiteral("list"),   QStringLiteral("list"),   QStringLiteral("open"),  QStringLiteral("open"),
    QStringLiteral("type"),   QStringLiteral("type"),   QStringLiteral("type"),  QStringLiteral("rename"),
    QStringLiteral("delete"), QStringLiteral("create"), QStringLiteral("save"),  QStringLiteral("busy"),
    QStringLiteral("busy"),   QStringLiteral("quit"),   QStringLiteral("start"), QStringLiteral("write"),
    QStringLiteral("write"),  QStringLiteral("edit"),   QStringLiteral("edit"),  QStringLiteral("edit"),
    QStringLiteral("remove"), QStringLiteral("chmod")};

class Run
{
public:
    Run()
        : env(QStringLiteral("note-store-model"))
    {
        QDir().mkpath(env.notesDir());
        // What lies beside the notes folder, which no step may change.
        writeOutside(env.root + QStringLiteral("/data/Talvo/settings.conf"), "kept");
        writeOutside(env.root + QStringLiteral("/data/Talvo/LocalNotes.md"), "beside the folder");
        m_outside = outside();
        // The folder as a start finds it: a note Talvo wrote, one another program keeps with keys and line
        // ends of its own, and a plain Markdown file.
        const QString id = QStringLiteral("0F3C1E2A-5B6D-4E7F-8A9B-0C1D2E3F4A5B");
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        writeTheirs(id + QStringLiteral(".md"),
                    NoteStorage::fileText(
                        {id, QStringLiteral("Groceries"), QStringLiteral("- theirs0a"), date, date}));
        writeTheirs(QStringLiteral("journal.md"),
                    "\xEF\xBB\xBF---\r\nauthor: Ann\r\ntitle: Journal\r\n---\r\n"
                    "\r\nMonday theirs0b\r\n");
        writeTheirs(QStringLiteral("plain.md"), "Plain theirs0c");
        start();
    }
    ~Run() { release(); }

    // The first broken promise, or nothing.
    QString run(const QList<Step>& steps)
    {
        for (qsizetype i = 0; i < steps.size(); ++i) {
            perform(steps[i]);
            if (const QString broken = check(); !broken.isEmpty())
                return QStringLiteral("after step %1 (%2): %3").arg(i + 1).arg(steps[i].kind, broken);
        }
        quit();
        if (const QString broken = check(); !broken.isEmpty())
            return QStringLiteral("after the last quit: ") + broken;
        return {};
    }

private:
    struct Theirs
    {
        QByteArray bytes;
        QFile::Permissions mode;
    };

    static void writeOutside(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    QMap<QString, QByteArray> outside() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(env.root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).absolutePath() == env.notesDir())
                continue;
            QFile file(path);
            files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
        }
        return files;
    }
    QStringList files() const
    {
        return QDir(env.notesDir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QString fileAt(int pick) const
    {
        const QStringList names = files();
        return names.isEmpty() ? QString() : names[pick % names.size()];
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
    // Another program's line or the person's word is no longer owed once it left its file by another
    // program's hand or with a note the person deleted.
    void forgetWhatLeft(const QByteArray& before, const QByteArray& after)
    {
        m_owed.removeIf([&](const QString& word) {
            return before.contains(word.toUtf8()) && !after.contains(word.toUtf8());
        });
    }
    QByteArray read(const QString& name) const { return env.readFile(name); }

    void perform(const Step& step)
    {
        const QString& kind = step.kind;
        env.scheduler.advance(61);
        const bool theirs = kind == u"write" || kind == u"edit" || kind == u"remove" || kind == u"chmod";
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
            m_actedOn.insert(m_open->readDigest());
            if (kind == u"type") {
                const QString word = QStringLiteral(" typed%1").arg(++m_count);
                m_open->updateContent(m_open->content() + word);
                m_owed << word.trimmed();
            } else {
                m_open->updateTitle(QStringLiteral("Title %1").arg(++m_count));
            }
            m_manager->announceChange();
            settle();
        } else if (kind == u"delete") {
            const NotePtr note = m_open ? m_open : noteAt(step.pick);
            if (!note)
                return;
            release();
            m_actedOn.insert(note->readDigest());
            const QString fileName = note->lastSavedFilename().value_or(QString());
            const QByteArray before = read(fileName) + note->content().toUtf8();
            m_manager->deleteNote(note);
            env.settle();
            if (!m_manager->noteWithId(note->id())) {
                forgetWhatLeft(before, {});
                if (m_open == note)
                    m_open.reset();
            }
        } else if (kind == u"create") {
            m_manager->createNote(QStringLiteral("New %1").arg(++m_count), {},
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
        const QString line = QStringLiteral("theirs%1").arg(++m_count);
        if (kind == u"write") {
            const QString name = QStringLiteral("other %1.md").arg(m_count);
            QByteArray bytes;
            switch (step.variant % 4) {
            case 0:
                bytes = "A list\n" + line.toUtf8() + "\n";
                break;
            case 1:
                bytes = "A list\r\n" + line.toUtf8() + "\r\n";
                break;
            case 2:
                bytes = "\xEF\xBB\xBF# Heading\n\n" + line.toUtf8();
                break;
            default: {
                // A copy of a note's file another program made, id and all.
                const QString copied = fileAt(step.pick);
                const QString held = NoteStorage::heldId(QString::fromUtf8(read(copied)));
                bytes = "---\nid: " + held.toUtf8() + "\nauthor: Ann\ntitle: Copy\n---\n\n" + line.toUtf8();
            }
            }
            writeTheirs(name, bytes);
            return;
        }
        const QString name = fileAt(step.pick);
        if (name.isEmpty())
            return;
        const QString path = env.path(name);
        const QByteArray before = read(name);
        if (kind == u"edit") {
            QByteArray bytes = before;
            switch (step.variant % 4) {
            case 0:
                bytes += "\n" + line.toUtf8();
                break;
            case 1:
                bytes.replace("\r\n", "\n").replace("\n", "\r\n");
                bytes += "\r\n" + line.toUtf8() + "\r\n";
                break;
            case 2:
                if (!bytes.startsWith("\xEF\xBB\xBF"))
                    bytes.prepend("\xEF\xBB\xBF");
                bytes += "\n" + line.toUtf8();
                break;
            default:
                if (bytes.startsWith("---\n"))
                    bytes.insert(4, "source: " + line.toUtf8() + "\n");
                else
                    bytes.prepend("---\nsource: " + line.toUtf8() + "\n---\n");
            }
            forgetWhatLeft(before, bytes);
            writeTheirs(name, bytes);
        } else if (kind == u"remove") {
            forgetWhatLeft(before, {});
            QFile::remove(path);
            m_theirs.remove(name);
        } else if (kind == u"chmod") {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
            if (m_theirs.contains(name) && m_theirs[name].bytes == before)
                m_theirs[name].mode = QFile::permissions(path);
        }
    }
    void writeTheirs(const QString& name, const QByteArray& bytes)
    {
        env.writeFile(name, bytes);
        m_theirs.insert(name, {bytes, QFile::permissions(env.path(name))});
        // Every line written is owed, also one the person may still take in.
        const QString text = QString::fromUtf8(bytes);
        for (qsizetype at = text.indexOf(QStringLiteral("theirs")); at >= 0;
             at = text.indexOf(QStringLiteral("theirs"), at + 1)) {
            qsizetype end = at + 6;
            while (end < text.size() && text[end].isDigit())
                ++end;
            m_owed << text.mid(at, end - at);
        }
    }

    QString check()
    {
        for (auto it = m_theirs.cbegin(); it != m_theirs.cend(); ++it) {
            if (m_actedOn.contains(BaseNoteStorage::digestOf(it->bytes)))
                continue;
            if (read(it.key()) != it->bytes || !QFile::exists(env.path(it.key())))
                return QStringLiteral("%1, written by another program, changed").arg(it.key());
            if (QFile::permissions(env.path(it.key())) != it->mode)
                return QStringLiteral("%1, written by another program, changed its mode").arg(it.key());
        }
        if (outside() != m_outside)
            return QStringLiteral("a file outside the notes folder changed");
        if (m_gate)
            return {};
        QByteArray all;
        for (const QString& name : files())
            all += read(name) + '\n';
        for (const QString& word : std::as_const(m_owed))
            if (!all.contains(word.toUtf8()))
                return QStringLiteral("\"%1\" is in no file").arg(word);
        return {};
    }

    NotesTestEnvironment env;
    std::unique_ptr<NoteManager> m_manager;
    NotePtr m_open;
    std::optional<std::promise<void>> m_gate;
    // Per file name, what another program last wrote there.
    QHash<QString, Theirs> m_theirs;
    // Digests of the file versions the person changed or deleted a note of.
    QSet<QByteArray> m_actedOn;
    QStringList m_owed;
    QMap<QString, QByteArray> m_outside;
    int m_count = 0;
};

} // namespace

class TestNoteStoreProperty : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyonesBytesAndWordsAreKept()
    {
        const auto property = [] {
            // Each step is drawn from every kind whatever the length of the list.
            const auto raw = *rc::gen::container<std::vector<std::tuple<int, int, int>>>(
                rc::gen::resize(100, rc::gen::tuple(rc::gen::inRange(0, int(kinds.size())),
                                                    rc::gen::inRange(0, 4), rc::gen::inRange(0, 4))));
            QList<Step> steps;
            for (const auto& [kind, pick, variant] : raw)
                steps.append({kinds[kind], pick, variant});
            Run run;
            const QString broken = run.run(steps);
            RC_LOG() << showSteps(steps).toStdString() << "\n";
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
    }
    void sequencesFoundBefore()
    {
        QFETCH(QString, steps);
        Run run;
        const QString broken = run.run(parseSteps(steps));
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
};

QTEST_GUILESS_MAIN(TestNoteStoreProperty)
#include "tst_note_store_property.moc"
