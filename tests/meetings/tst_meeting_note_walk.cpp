// The meeting-note store through the walk every store of item files takes (ItemStoreWalk.h): the manager
// and its store as the meeting page drives them (a note chosen from the list, typed into, saved at every
// edit, left for another), beside another program writing the notes' files.
#include "../chat/ChatTestEnvironment.h"
#include "ItemStoreWalk.h"
#include "MeetingFakes.h"
#include "chat/FolderManager.h"
#include "meetings/MeetingNoteFile.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"

#include <QtTest>

#include <memory>

namespace {

const QString kMark = QStringLiteral(" (edited in Talvo) ");

class MeetingNoteStore : public ItemStoreWalk::Store
{
public:
    MeetingNoteStore()
        : m_env(QStringLiteral("meeting-note-walk"))
        , m_folder(m_env.root + QStringLiteral("/data/Talvo/LocalMeetingNotes"))
    {}
    ~MeetingNoteStore() override
    {
        if (m_manager)
            quit();
    }

    QString folder() const override { return m_folder; }
    QList<std::pair<QString, QByteArray>> firstFiles() const override
    {
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        const QString standup = QStringLiteral("5F1C2B8E-3D4A-4C6B-9E7F-0A1B2C3D4E5F");
        const QString retro = QStringLiteral("0B7D4E21-9C3A-4F58-8E6D-2A1B3C4D5E6F");
        // One as Talvo wrote it in an earlier run, one an editor saved without a final line break.
        return {{standup + QStringLiteral(".md"), MeetingNoteFile::serialize({standup,
                                                                              QStringLiteral("Standup"),
                                                                              QStringLiteral("Notes theirs1"),
                                                                              {},
                                                                              {},
                                                                              date,
                                                                              date,
                                                                              0,
                                                                              {},
                                                                              std::nullopt})},
                {retro + QStringLiteral(".md"), MeetingNoteFile::serialize({retro,
                                                                            QStringLiteral("Retro"),
                                                                            QStringLiteral("Plans theirs2"),
                                                                            {},
                                                                            {},
                                                                            date,
                                                                            date,
                                                                            0,
                                                                            {},
                                                                            std::nullopt})
                                                    .chopped(1)}};
    }

    void start() override
    {
        m_storage = std::make_unique<MeetingNoteStorage>(m_folder);
        MeetingNoteManager::Services services;
        services.storage = m_storage.get();
        services.recorder = &m_recorder;
        services.panel = &m_panel;
        services.folderManager = &m_folders;
        m_manager = std::make_unique<MeetingNoteManager>(services);
        m_manager->start();
        settle();
    }
    void quit() override
    {
        settle();
        m_manager.reset();
        m_storage->waitForIdle();
        m_storage.reset();
        m_env.settle();
    }
    void list() override
    {
        m_manager->loadMeetingNotes();
        settle();
    }
    void open(const QString& file) override
    {
        if (const MeetingNotePtr note = noteOf(file)) {
            m_manager->openMeetingNote(note);
            settle();
        }
    }
    void type(const QString&, const QString& word) override
    {
        // The page's notes field: each edit is saved.
        if (const MeetingNotePtr note = m_manager->selectedMeetingNote()) {
            note->updateContent(note->content() + u' ' + word);
            settle();
        }
    }
    void save(const QString&) override { settle(); }
    void leave(const QString&) override
    {
        m_manager->setSelectedMeetingNote(nullptr);
        settle();
    }
    void rename(const QString& file, const QString& title) override
    {
        if (const MeetingNotePtr note = noteOf(file)) {
            m_manager->renameMeetingNote(note, title);
            settle();
        }
    }
    QString shownByItself() const override
    {
        const MeetingNotePtr note = m_manager->selectedMeetingNote();
        return note ? note->lastSavedFilename().value_or(QString()) : QString();
    }

    QString textOf(const QByteArray& bytes) const override { return parsed(bytes).content; }
    QByteArray withTheirLine(const QByteArray& bytes, const QByteArray& line) const override
    {
        // At the end of the notes (the files hold no transcript).
        return bytes + '\n' + line;
    }
    QString familyOf(const QString&, const QByteArray& bytes) const override
    {
        return parsed(bytes).title.section(kMark, 0, 0);
    }
    bool isKeptCopy(const QString&, const QByteArray& bytes) const override
    {
        return parsed(bytes).title.contains(kMark);
    }
    bool savesAsTyped() const override { return true; }
    bool needsAnItem() const override { return true; }

    // A listed note keeps the object its first listing made.
    Gone goneBeforeOpening() const override { return Gone::asFirstListed; }

private:
    static MeetingNoteData parsed(const QByteArray& bytes)
    {
        return MeetingNoteFile::parse(QString::fromUtf8(bytes), QStringLiteral("walk"),
                                      QDateTime::currentDateTimeUtc());
    }
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            if (m_storage)
                m_storage->waitForIdle();
            m_env.settle();
        }
    }
    MeetingNotePtr noteOf(const QString& file) const
    {
        for (const MeetingNotePtr& note : m_manager->meetingNotes())
            if (note->lastSavedFilename() == file)
                return note;
        return nullptr;
    }

    ChatTestEnvironment m_env;
    QString m_folder;
    FakeMeetingRecorder m_recorder;
    FakeMeetingPanel m_panel;
    FolderManager m_folders;
    std::unique_ptr<MeetingNoteStorage> m_storage;
    std::unique_ptr<MeetingNoteManager> m_manager;
};

} // namespace

class MeetingNoteWalkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWordAndEveryByteOfTheirsIsKept()
    {
        ItemStoreWalk::checkRandomWalks<MeetingNoteStore>("meeting-note walk", 40);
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
        // Found by the walk (hand walk, seed 1) before its mend: a note that took another program's file when
        // it was opened was not looked at when it was left, and kept showing that file after its owner put
        // the listed version back.
        QTest::newRow("taken when opened, the listed version put back, left")
            << QStringLiteral("change 3 0; open 3 0; restore 1 0; open 0 0; type 3 0");
        QTest::newRow("changed between listing and opening")
            << QStringLiteral("list 1 0; change 1 0; open 1 0; type 1 0");
        // Found by the template walk at the suite's seed: here a save wrote over the version the note was
        // first read from, put back by its owner after the note had saved since.
        QTest::newRow("both kept, an earlier save put back, opened again and left") << QStringLiteral(
            "type 0 0; save 0 0; restore 0 0; type 0 0; open 1 0; echo 0 0; open 0 0; open 1 0");
        QTest::newRow("saved, the version first listed put back, opened again and typed")
            << QStringLiteral("type 0 0; save 0 0; leave 0 0; restore 0 0; open 0 0; type 0 0; save 0 0");
        // Found by the walk (seeds 1 to 3): a note that took another program's file on leaving is a new
        // object that saved nothing, and the quit did not look at it, leaving an earlier save put back since.
        QTest::newRow("taken on leaving, an earlier save put back, quit")
            << QStringLiteral("type 0 0; restore 0 0; leave 0 0; echo 0 0; quit 0 0");
        // Found by the walk (suite seed): the note shown by itself, renamed from the list after another
        // program changed its file, kept a copy holding no word typed here.
        QTest::newRow("shown, changed elsewhere, renamed") << QStringLiteral("change 3 0; rename 1 0");
    }
    void sequencesFoundBefore() { ItemStoreWalk::checkSequenceFoundBefore<MeetingNoteStore>(); }
};

QTEST_GUILESS_MAIN(MeetingNoteWalkTest)
#include "tst_meeting_note_walk.moc"
