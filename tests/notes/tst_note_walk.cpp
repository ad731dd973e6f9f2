// The note store through the walk every store of item files takes (ItemStoreWalk.h): the manager and its
// store as the notes page drives them (a note chosen from the list, typed into and saved as typed, looked at
// again when the page leaves it), beside another program writing the notes' files.
#include "ItemStoreWalk.h"
#include "NotesTestEnvironment.h"
#include "notes/NoteManager.h"

#include <QtTest>

#include <memory>

namespace {

const QString kMark = QStringLiteral(" (edited in Talvo) ");

class NoteStore : public ItemStoreWalk::Store
{
public:
    NoteStore()
        : m_env(QStringLiteral("note-walk"))
    {}
    ~NoteStore() override
    {
        if (m_manager)
            quit();
    }

    QString folder() const override { return m_env.notesDir(); }
    QList<std::pair<QString, QByteArray>> firstFiles() const override
    {
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        const QString groceries = QStringLiteral("0F3C1E2A-5B6D-4E7F-8A9B-0C1D2E3F4A5B");
        const QString journal = QStringLiteral("7A2B9C4D-1E3F-4A5B-8C6D-9E0F1A2B3C4D");
        // One as Talvo wrote it in an earlier run, one an editor saved without a final line break.
        return {{groceries + QStringLiteral(".md"),
                 NoteStorage::fileText(
                     {groceries, QStringLiteral("Groceries"), QStringLiteral("- theirs1"), date, date})},
                {journal + QStringLiteral(".md"),
                 NoteStorage::fileText(
                     {journal, QStringLiteral("Journal"), QStringLiteral("Monday theirs2"), date, date})
                     .chopped(1)}};
    }

    void start() override
    {
        m_storage = std::make_unique<NoteStorage>();
        m_manager = std::make_unique<NoteManager>(*m_storage, m_env.scheduler, nullptr);
        // The page goes on with the version kept beside a file another program changed.
        QObject::connect(m_manager.get(), &NoteManager::keptAsNewNote,
                         [this](const NotePtr& original, const NotePtr& kept) {
                             if (m_shown == original)
                                 m_shown = kept;
                         });
        list();
    }
    void quit() override
    {
        settle();
        m_shown.reset();
        // What the manager does at quit runs while the store lives.
        m_manager.reset();
        settle();
        m_storage.reset();
    }
    void list() override
    {
        m_manager->loadNotes();
        (void)QTest::qWaitFor([this] { return !m_manager->isLoading(); }, 10000);
        settle();
    }
    void open(const QString& file) override
    {
        for (const NotePtr& note : m_manager->notes())
            if (note->lastSavedFilename() == file) {
                m_manager->openNote(note);
                m_shown = note;
                (void)note->content();
                settle();
                return;
            }
    }
    void type(const QString&, const QString& word) override
    {
        if (!m_shown || m_shown->isReadOnly())
            return;
        m_env.scheduler.advance(61);
        m_shown->updateContent(m_shown->content() + u' ' + word);
        m_manager->announceChange();
        settle();
    }
    void save(const QString&) override { settle(); }
    void leave(const QString&) override
    {
        // The page looks once more at the note it leaves.
        if (const NotePtr note = std::exchange(m_shown, nullptr))
            note->lookAgain();
        m_manager->setSelectedNote(nullptr);
        settle();
    }

    void rename(const QString& file, const QString& title) override
    {
        for (const NotePtr& note : m_manager->notes())
            if (note->lastSavedFilename() == file) {
                note->renameFromList(title);
                m_manager->announceChange();
                settle();
                return;
            }
    }

    QString textOf(const QByteArray& bytes) const override { return loaded(bytes).content; }
    QByteArray withTheirLine(const QByteArray& bytes, const QByteArray& line) const override
    {
        return bytes + '\n' + line;
    }
    QString familyOf(const QString&, const QByteArray& bytes) const override
    {
        return loaded(bytes).title.section(kMark, 0, 0);
    }
    bool isKeptCopy(const QString&, const QByteArray& bytes) const override
    {
        return loaded(bytes).title.contains(kMark);
    }
    bool savesAsTyped() const override { return true; }

    // A note whose text cannot be read is never written, and says so.
    Gone goneBeforeOpening() const override { return Gone::readOnly; }

private:
    static NoteData loaded(const QByteArray& bytes)
    {
        NoteStorage::ReadFile file;
        file.fileName = QStringLiteral("walk.md");
        file.text = QString::fromUtf8(bytes);
        return NoteStorage::loadNote(file, QDateTime::currentDateTimeUtc()).data;
    }
    void settle()
    {
        if (m_storage)
            m_storage->waitForIdle();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    NotesTestEnvironment m_env;
    std::unique_ptr<NoteStorage> m_storage;
    std::unique_ptr<NoteManager> m_manager;
    NotePtr m_shown;
};

} // namespace

class NoteWalkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWordAndEveryByteOfTheirsIsKept()
    {
        ItemStoreWalk::checkRandomWalks<NoteStore>("note walk", 40);
    }

    // Sequences the walk found, kept as they were shrunk, and the roads every store is held to.
    void sequencesFoundBefore_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("typed, changed elsewhere, left: no copy")
            << QStringLiteral("type 0 0; change 0 0; leave 0 0; quit 0 0");
        QTest::newRow("a kept conflict, changed again, quit: their file untouched")
            << QStringLiteral("type 0 0; change 0 0; type 0 0; change 0 0; quit 0 0; start 0 0");
        QTest::newRow("an earlier save put back after the last words, left")
            << QStringLiteral("type 0 0; type 0 0; echo 0 0; leave 0 0");
        QTest::newRow("changed between listing and opening")
            << QStringLiteral("list 1 0; change 1 0; open 1 0; type 1 0");
        // A version only read before, put back by its owner, is the owner's on every road; after both
        // versions were kept, so is an earlier save of this run.
        QTest::newRow("both kept, an earlier save put back, opened again and left") << QStringLiteral(
            "type 0 0; save 0 0; restore 0 0; type 0 0; open 1 0; echo 0 0; open 0 0; open 1 0");
        QTest::newRow("saved, the version first listed put back, opened again and typed")
            << QStringLiteral("type 0 0; save 0 0; leave 0 0; restore 0 0; open 0 0; type 0 0; save 0 0");
        // Found by the walk (seed 2): a note the list dropped while it was shown is gone once left, and the
        // listing after its file came back lists it anew, to be opened and typed in as any other.
        QTest::newRow("dropped while shown, put back, left, listed again, typed")
            << QStringLiteral("delete 0 0; open 0 0; list 0 0; restore 0 0; leave 0 0; list 0 0; type 0 0");
        // Found by the walk (suite seed): a note shown, renamed from the list after another program changed
        // its file, kept a copy holding no word typed here.
        QTest::newRow("shown, changed elsewhere, renamed")
            << QStringLiteral("open 3 0; change 3 0; rename 1 0");
    }
    void sequencesFoundBefore() { ItemStoreWalk::checkSequenceFoundBefore<NoteStore>(); }
};

QTEST_GUILESS_MAIN(NoteWalkTest)
#include "tst_note_walk.moc"
