// The meeting-note manager: the start-up load and the welcome note, creating and deleting notes with their
// chats, recording with the panel, and where transcripts go.
#include "../chat/ChatTestEnvironment.h"
#include "MarkingTranslator.h"
#include "MeetingFakes.h"
#include "chat/Folder.h"
#include "chat/FolderManager.h"
#include "meetings/CameraMonitor.h"
#include "meetings/MeetingNoteFile.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"
#include "meetings/MeetingTexts.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Bundles what a manager needs for one test: storage on real files under the environment's own
// root, fakes for the recorder and the panel, and a real folder manager and camera monitor. The
// manager gets plain pointers to these members, so a World has to outlive each manager made from
// it. The tests ensure this by declaring the World first.
struct World
{
    // The storage path is built from env.root, so env must be constructed before storage. The
    // order of the member declarations below decides that, not the order in this initialiser list.
    explicit World(const QString& name)
        : env(name)
        , storage(env.root + QStringLiteral("/data/Talvo/LocalMeetingNotes"))
    {
        services.storage = &storage;
        services.recorder = &recorder;
        services.panel = &panel;
        services.folderManager = &folders;
        services.cameraMonitor = &camera;
    }
    // Waits for queued writes while the members are still alive. The manager is destroyed before
    // the World, so a save it queues on its way out is waited for here as well.
    ~World() { storage.waitForIdle(); }

    // Returns a manager that has not been started, so a test can prepare files and fakes first and
    // call start() itself. It can be called again over the same folder to act out a second start
    // of the program.
    std::unique_ptr<MeetingNoteManager> makeManager()
    {
        auto manager = std::make_unique<MeetingNoteManager>(services);
        return manager;
    }
    // Lets the writer finish and its answers arrive.
    void flush()
    {
        // One round is not always enough: an answer delivered to the manager can make it queue
        // another write, whose answer then needs a round of its own. Five rounds cover the chains
        // in these tests; a longer chain would need a higher count.
        for (int i = 0; i < 5; ++i) {
            storage.waitForIdle();
            env.settle();
        }
    }
    // A file that cannot be opened gives the same empty array as an empty file. Two reads of a
    // missing file therefore compare equal, so a test that relies on the file being there has to
    // check that separately.
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Parses the file again, so a test compares what reached the disk and not what the note object
    // holds in memory. When the file does not parse, a default StoredNote comes back. An expected
    // empty field alone is then no proof that the file was read; compare the id or a filled field
    // too.
    MeetingNoteStorage::StoredNote stored(const QString& id)
    {
        storage.waitForIdle();
        auto note = storage.parseMeetingNoteFile(*storage.fileURL(id));
        return note ? *note : MeetingNoteStorage::StoredNote{};
    }
    // Writes a note straight through the storage, before or behind the manager's back. Each call
    // takes a new id, so equal titles still give separate files, and updatedAt decides which note
    // counts as newest. A failed QVERIFY returns from this helper only, and the calling test runs
    // on, already marked as failed.
    void writeNote(const QString& title, const char* updatedAt)
    {
        MeetingNoteData data;
        data.id = MeetingNoteFile::newId();
        data.title = title;
        data.createdAt = data.updatedAt = QDateTime::fromString(QString::fromLatin1(updatedAt), Qt::ISODate);
        QVERIFY(storage.writeNoteFile(data, {}));
    }

    // Declaration order matters here. env is constructed first and destroyed last, because the
    // storage works below its root.
    ChatTestEnvironment env;
    MeetingNoteStorage storage;
    FakeMeetingRecorder recorder;
    FakeMeetingPanel panel;
    FolderManager folders;
    CameraMonitor camera;
    // Filled in the constructor body, once the members it points to exist.
    MeetingNoteManager::Services services;
};

} // namespace

// Each slot is one test, and a slot ending in _data supplies the rows for the slot of the same
// name, which Qt then runs once per row. The tests of the manager build their own World each time,
// so no notes, chats or recorder state pass from one row or test to the next.
class MeetingNoteManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What a person reads when both versions of a meeting note were kept goes through the translation.
    void theMessageOfBothVersionsKeptIsTranslated()
    {
        // The translator covers the context "MeetingNoteManager" and is kept in a named variable
        // so that it is still alive when the message is built on the next line.
        const MarkingTranslator translation("MeetingNoteManager");
        // Just the front of the message is compared. The test shows that the text came through the
        // translation without tying itself to the wording.
        QVERIFY(MeetingNoteManager::keptBothMessage(QStringLiteral("Standup"), QStringLiteral("Standup 2"))
                    .startsWith(MarkingTranslator::mark));
    }

    void firstStartWritesAndSelectsTheWelcomeNote()
    {
        // The folder starts out empty, which is the condition for a welcome note. Tests that write
        // a note before start() get no welcome note in their counts.
        World world(QStringLiteral("meetings-welcome"));
        auto manager = world.makeManager();
        manager->start();
        // start() returns before the notes are read. The list and the selection can be relied on
        // only after the flush below.
        QVERIFY(manager->isLoading());
        // A second load while the welcome note is being made does not make another.
        manager->loadMeetingNotes();
        world.flush();
        QVERIFY(!manager->isLoading());
        // Exactly one note, although two loads ran: a second welcome note would make this 2.
        QCOMPARE(manager->meetingNotes().size(), 1);
        const MeetingNotePtr welcome = manager->meetingNotes().first();
        QCOMPARE(manager->selectedMeetingNote(), welcome);
        QCOMPARE(welcome->title(), MeetingNoteManager::welcomeTitle);
        // It tells of what this desktop has: no swiping, and the new-note button, which is no bare "+".
        QVERIFY(!MeetingNoteManager::welcomeContent.contains(QStringLiteral("swip")));
        QVERIFY(!MeetingNoteManager::welcomeContent.contains(QStringLiteral("+ button")));
        QVERIFY(MeetingNoteManager::welcomeContent.contains(QStringLiteral("New Note button")));
        // Read back from disk, so this shows the welcome note was saved and not merely put in the
        // list.
        QCOMPARE(world.stored(welcome->id()).data.content, MeetingNoteManager::welcomeContent);
        QVERIFY(!manager->isCreatingWelcomeNote());
    }

    void loadKeepsListedObjectsAndSelectsTheNewest()
    {
        World world(QStringLiteral("meetings-load"));
        world.writeNote(QStringLiteral("A"), "2025-03-14T10:00:00Z");
        world.writeNote(QStringLiteral("B"), "2025-03-14T11:00:00Z");
        // These are written after B but dated January. Had the manager gone by the order of
        // writing or by file times, one of them would be selected; going by updatedAt, B at 11:00
        // on 14 March wins.
        for (int i = 0; i < 24; ++i)
            world.writeNote(QStringLiteral("old"), "2025-01-01T10:00:00Z");
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        // All of them, not only a first page.
        QCOMPARE(manager->meetingNotes().size(), 26);
        QCOMPARE(manager->selectedMeetingNote()->title(), QStringLiteral("B"));

        const MeetingNotePtr first = manager->meetingNotes().first();
        // The flag is set on the object, not in a file, and so serves as a marker. If a reload
        // replaced the object with one read from disk, the flag would be lost.
        first->setIsRecording(true);
        // Created after the first load, so that load's own signal is not counted and only the
        // reloads below are.
        QSignalSpy changed(manager.get(), &MeetingNoteManager::meetingNotesChanged);
        manager->loadMeetingNotes();
        world.flush();
        // Reloading an unchanged folder must not announce a change, as the list is the same 26
        // objects as before.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager->meetingNotes().first(), first);
        QVERIFY(first->isRecording());

        // A note new to the folder joins the list; the listed ones stay the same objects.
        world.writeNote(QStringLiteral("C"), "2025-03-14T12:00:00Z");
        manager->loadMeetingNotes();
        world.flush();
        // One signal for the one added note: the list grows from 26 to 27. The earlier reload
        // added nothing to this count.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager->meetingNotes().size(), 27);
        QVERIFY(manager->meetingNotes().contains(first));
        QVERIFY(first->isRecording());
    }

    void createPutsTheNoteFirstWithoutSelectingIt()
    {
        World world(QStringLiteral("meetings-create"));
        // With a note already there, no welcome note is made and start() selects A. That gives the
        // test a selection which creating a note could wrongly move.
        world.writeNote(QStringLiteral("A"), "2025-03-14T10:00:00Z");
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr selected = manager->selectedMeetingNote();
        MeetingNotePtr created;
        // The new note is handed over through the callback, not as a return value. The lambda
        // writes to a local by reference, so that local has to live until the flush has delivered
        // the answer.
        manager->createMeetingNote(QStringLiteral("New"), QStringLiteral("c"),
                                   [&](const MeetingNotePtr& note) { created = note; });
        world.flush();
        QVERIFY(created);
        QCOMPARE(manager->meetingNotes().first(), created);
        QCOMPARE(manager->selectedMeetingNote(), selected);
        QCOMPARE(world.stored(created->id()).data.title, QStringLiteral("New"));
    }

    void deleteRemovesTheFileAndExactlyItsChats()
    {
        World world(QStringLiteral("meetings-delete"));
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        // The folder was empty, so the note to delete is the welcome note that start() made and
        // selected.
        const MeetingNotePtr note = manager->selectedMeetingNote();
        QVERIFY(note);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Three chats cover the cases: one tied to this note's id, one tied to some other note's
        // id, and one with no note at all. Only the first may go. The second catches a delete that
        // removes every chat tied to any meeting note.
        const ChatPtr bound =
            Chat::create(QStringLiteral("bound"), QStringLiteral("m"), {}, now, {}, note->id());
        const ChatPtr other =
            Chat::create(QStringLiteral("other"), QStringLiteral("m"), {}, now, {}, MeetingNoteFile::newId());
        const ChatPtr plain = Chat::create(QStringLiteral("plain"), QStringLiteral("m"), {}, now);
        for (const ChatPtr& chat : {bound, other, plain})
            QVERIFY(ChatStorage::saveChat(*chat));
        // The chats are both saved and placed in the folder's list by hand, so this test covers
        // chats that are already loaded. The next test covers chats that exist on disk only.
        world.folders.allFolder()->setChats({bound, other, plain});

        manager->deleteMeetingNote(note);
        // Checked before the flush on purpose: the note leaves the list and the selection at once,
        // while its file and chats are checked after the storage has answered.
        QVERIFY(!manager->selectedMeetingNote());
        QVERIFY(manager->meetingNotes().isEmpty());
        world.flush();
        QVERIFY(!QFileInfo::exists(*world.storage.fileURL(note->id())));
        QVERIFY(bound->isDeleted());
        QVERIFY(!other->isDeleted());
        QVERIFY(!plain->isDeleted());
        QVERIFY(!QFileInfo::exists(world.env.chatPath(bound->id())));
        QVERIFY(QFileInfo::exists(world.env.chatPath(other->id())));
    }

    // Among stored chats not paged in yet, the meeting note's chat is found through the chats index's note
    // links: the others are not made into chats on the way.
    void deleteFindsTheStoredChatThroughTheIndex()
    {
        World world(QStringLiteral("meetings-delete-stored"));
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr note = manager->selectedMeetingNote();
        QVERIFY(note);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The chats are dated a second apart from now on, and the one tied to the note is dated a
        // day earlier. That makes 26 stored chats with the wanted one last in order of time.
        for (int i = 0; i < 25; ++i)
            QVERIFY(ChatStorage::saveChat(
                *Chat::create(QStringLiteral("chat %1").arg(i), QStringLiteral("m"), {}, now.addSecs(i))));
        // The oldest: beyond the first page.
        const ChatPtr bound =
            Chat::create(QStringLiteral("bound"), QStringLiteral("m"), {}, now.addDays(-1), {}, note->id());
        QVERIFY(ChatStorage::saveChat(*bound));
        // The spy exists before start() so the signal cannot slip by. wait() then runs the event
        // loop for up to ten seconds until the stored chats are loaded.
        QSignalSpy loaded(&world.folders, &FolderManager::localChatsLoaded);
        world.folders.start();
        QVERIFY(loaded.wait(10000));
        // The first page is 20 of the 26 chats, so the note's chat has not been made into an
        // object yet.
        QCOMPARE(world.folders.storedChatsMade(), 20);

        manager->deleteMeetingNote(note);
        world.flush();
        QVERIFY(!QFileInfo::exists(world.env.chatPath(bound->id())));
        // Exactly one more than the 20 before: the delete made the note's own chat and none of the
        // other five still waiting. A search that opened each stored chat would show 26 here.
        QCOMPARE(world.folders.storedChatsMade(), 21);
        // 26 files were saved and one was removed.
        QCOMPARE(QDir(world.env.chatsDir()).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 25);
    }

    // Another program changed the note's file after it was listed (a later listing does not make the note
    // shown the newer one), or its owner put back the version listed after the person saved the note here:
    // the delete removes nothing, the note is listed as the file reads and the person is told; a delete of it
    // from then on removes it, and its chat with it.
    void aDeleteKeepsAFileChangedElsewhereAndShowsItFirst_data()
    {
        // The two rows differ in who wrote last. In the first the file is newer than what is
        // shown; in the second it is older than what was last saved here. Both must count as a
        // change.
        QTest::addColumn<bool>("savedHere");
        QTest::newRow("changed elsewhere") << false;
        QTest::newRow("saved here, the version listed put back") << true;
    }
    void aDeleteKeepsAFileChangedElsewhereAndShowsItFirst()
    {
        QFETCH(bool, savedHere);
        World world(QStringLiteral("meetings-delete-changed"));
        // A second storage on the same folder plays the other program. Its writes do not pass
        // through the storage the manager uses, so the manager can learn of them only from the
        // file.
        MeetingNoteStorage otherProgram(world.storage.folder());
        MeetingNoteData data;
        data.id = MeetingNoteFile::newId();
        data.title = QStringLiteral("Standup");
        data.content = QStringLiteral("as listed");
        data.createdAt = data.updatedAt =
            QDateTime::fromString(QStringLiteral("2025-03-14T10:00:00Z"), Qt::ISODate);
        QVERIFY(otherProgram.writeNoteFile(data, {}));
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr shown = manager->selectedMeetingNote();
        QVERIFY(shown);
        const ChatPtr bound = Chat::create(QStringLiteral("bound"), QStringLiteral("m"), {},
                                           QDateTime::currentDateTimeUtc(), {}, data.id);
        QVERIFY(ChatStorage::saveChat(*bound));
        world.folders.allFolder()->setChats({bound});

        const QString path = *world.storage.fileURL(data.id);
        // Taken before anything is edited, so the second row can put back these exact bytes and
        // later prove that they were left alone.
        const QByteArray listed = World::readAll(path);
        QString theirs = QStringLiteral("newer words");
        // With savedHere the edit goes through the manager and is flushed first, and then the old
        // bytes are written over it directly. Otherwise the other storage writes new content. In
        // both cases "theirs" ends up as the content the file holds when the delete is asked for.
        if (savedHere) {
            shown->updateContent(QStringLiteral("typed here"));
            world.flush();
            QCOMPARE(world.stored(data.id).data.content, QStringLiteral("typed here"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(listed), listed.size());
            file.close();
            // data.content still reads "as listed" here, since only the other branch alters it.
            theirs = data.content;
        } else {
            // The content changes while updatedAt in the data stays at 10:00. A check that
            // compared only the dates would take the file for unchanged.
            data.content = theirs;
            QVERIFY(otherProgram.writeNoteFile(data, {}));
            manager->loadMeetingNotes();
            world.flush();
            // The reload keeps the object already listed, with its old content. The note on screen
            // is therefore still out of step with the file when the delete comes.
            QCOMPARE(manager->meetingNotes(), QList<MeetingNotePtr>{shown});
        }

        QSignalSpy failed(manager.get(), &MeetingNoteManager::deleteFailed);
        QSignalSpy deleted(manager.get(), &MeetingNoteManager::meetingNoteDeleted);
        manager->deleteMeetingNote(shown);
        world.flush();
        // The bytes are compared only in the row where this test wrote them itself. The other row
        // is covered by the content check that follows.
        if (savedHere)
            QCOMPARE(World::readAll(path), listed);
        QCOMPARE(world.stored(data.id).data.content, theirs);
        QCOMPARE(manager->meetingNotes().size(), 1);
        // The refused delete lists the note from the file again, so the object has to be fetched
        // anew. Its id is the same, but its content is now the file's.
        const MeetingNotePtr newer = manager->meetingNotes().first();
        QCOMPARE(newer->id(), data.id);
        QCOMPARE(newer->content(), theirs);
        QCOMPARE(failed.count(), 1);
        // The second argument of deleteFailed is the text for the person.
        QCOMPARE(failed.first().at(1).toString(), MeetingNoteManager::changedBeforeDeleteMessage);
        QCOMPARE(deleted.count(), 0);
        QVERIFY(!bound->isDeleted());

        // Deletes the newly listed note, not the old pointer. This one was read from the file as
        // it stands, so nothing has changed since and the delete goes through. The deleted count
        // of 1 afterwards belongs to this second attempt alone.
        manager->deleteMeetingNote(newer);
        world.flush();
        QVERIFY(!QFileInfo::exists(*world.storage.fileURL(data.id)));
        QVERIFY(manager->meetingNotes().isEmpty());
        QCOMPARE(deleted.count(), 1);
        QVERIFY(bound->isDeleted());
    }

    // Another program changes the file of a note open here, and the person edits on: that file stays
    // exactly as the other program wrote it, the person's version is written beside it as a new note (named
    // after it, "edited in Talvo" and the time) that takes its place, one message names both, and a meeting
    // being recorded goes on in the person's version.
    void anEditOverAFileChangedElsewhereKeepsBoth_data()
    {
        // Three kinds of edit reach the save by different roads: a new title, new text, and a
        // transcript passage arriving during a recording. Each must end in two files.
        QTest::addColumn<QString>("edit");
        QTest::newRow("the title") << "title";
        QTest::newRow("the text") << "text";
        QTest::newRow("a passage of a meeting being recorded") << "passage";
    }
    void anEditOverAFileChangedElsewhereKeepsBoth()
    {
        QFETCH(QString, edit);
        World world(QStringLiteral("meetings-keep-both"));
        const QString id = MeetingNoteFile::newId();
        const QString file = *world.storage.fileURL(id);
        // Written by hand and not through the storage, so the test knows each byte and can compare
        // the file exactly at the end.
        const QByteArray listed = "---\nid: " + id.toLatin1() +
                                  "\ntitle: Standup\ncreatedAt: 2025-03-14T10:00:00Z\nupdatedAt: "
                                  "2025-03-14T10:00:00Z\n---\n\nbread\n";
        QDir().mkpath(world.storage.folder());
        // Opening with WriteOnly alone also truncates, so no tail of an older, longer version is
        // left. A failed QVERIFY leaves just this lambda, not the test.
        const auto writeTheirs = [&](const QByteArray& bytes) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        };
        writeTheirs(listed);
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr note = manager->selectedMeetingNote();
        QVERIFY(note);
        // The recording starts while the file is still as listed, and the other program writes
        // only afterwards. The conflict therefore turns up in the middle of a meeting, at the
        // first passage.
        if (edit == u"passage")
            manager->startRecording(note);
        QByteArray theirs = listed;
        // No reload follows this write. The manager finds out about the changed file only when it
        // goes to save the person's edit.
        theirs.replace("bread\n", "bread\n- cheese\n");
        writeTheirs(theirs);
        QSignalSpy told(manager.get(), &MeetingNoteManager::keptBothVersions);
        if (edit == u"title")
            note->updateTitle(QStringLiteral("Standup notes"));
        else if (edit == u"text")
            note->updateContent(QStringLiteral("bread and jam"));
        else
            manager->handleTranscriptionResult(QStringLiteral("alpha"), QDateTime::currentDateTimeUtc());
        world.flush();

        QCOMPARE(World::readAll(file), theirs);
        QCOMPARE(told.count(), 1);
        // The old note object points to the one that took its place. Code still holding the old
        // pointer can follow it to the person's version this way.
        const MeetingNotePtr mine = note->successor();
        QVERIFY(mine);
        QCOMPARE(told.first().at(0).toString(), mine->id());
        // For the title edit this expects "Standup notes (edited in Talvo) " and for the others
        // "Standup (edited in Talvo) ". The time that follows differs with each run, so only the
        // beginning is compared.
        QVERIFY(mine->title().startsWith(
            (edit == u"title" ? QStringLiteral("Standup notes") : QStringLiteral("Standup")) +
            QStringLiteral(" (edited in Talvo) ")));
        const QString message = told.first().at(1).toString();
        // The quotes matter: the person's title also begins with Standup, so the bare word would
        // be found even if the other note were not named.
        QVERIFY2(message.contains(u"\"Standup\"") && message.contains(mine->title()), qPrintable(message));
        QCOMPARE(manager->selectedMeetingNote(), mine);
        QCOMPARE(manager->meetingNotes().size(), 2);
        // The person's version stands first and is selected, and the other program's version
        // follows under the original id. Its content reads "bread\n- cheese" because the file's
        // last line break is not part of it.
        QCOMPARE(manager->meetingNotes().at(0), mine);
        QCOMPARE(manager->meetingNotes().at(1)->id(), id);
        QCOMPARE(manager->meetingNotes().at(1)->content(), QStringLiteral("bread\n- cheese"));
        MeetingNoteStorage::StoredNote stored = world.stored(mine->id());
        QCOMPARE(stored.data.title, mine->title());
        // The title and passage rows expect plain "bread", without the cheese line. The person's
        // version is what was shown here plus the edit; the two versions are not merged.
        QCOMPARE(stored.data.content,
                 edit == u"text" ? QStringLiteral("bread and jam") : QStringLiteral("bread"));
        QCOMPARE(stored.data.transcript, edit == u"passage" ? QStringLiteral("alpha") : QString());

        // The person goes on: in the new note, never over the other program's file.
        if (edit == u"passage") {
            // The recording has moved to the new note, so "bravo" joins "alpha" there with a blank
            // line between them.
            QCOMPARE(manager->recordingMeetingNote(), mine);
            manager->handleTranscriptionResult(QStringLiteral("bravo"), QDateTime::currentDateTimeUtc());
        } else {
            mine->updateContent(QStringLiteral("typed on"));
        }
        world.flush();
        QCOMPARE(World::readAll(file), theirs);
        stored = world.stored(mine->id());
        QCOMPARE(stored.data.content,
                 edit == u"passage" ? QStringLiteral("bread") : QStringLiteral("typed on"));
        QCOMPARE(stored.data.transcript, edit == u"passage" ? QStringLiteral("alpha\n\nbravo") : QString());
        // Still one message after the second edit. The new note has a file of its own, so going on
        // in it meets no conflict and makes no third file.
        QCOMPARE(told.count(), 1);
        QCOMPARE(QDir(world.storage.folder()).entryList(QDir::Files).size(), 2);
    }

    // A meeting note's file written back with an earlier save of this run (a sync tool's late echo), or
    // with its final line break added or taken away (an editor's save), was not changed: the next edit is
    // written into it, with no second note and no message.
    void aFileHoldingTheStoresOwnBytesIsNoChange_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::newRow("an earlier save put back") << true;
        QTest::newRow("a final line break added or taken away") << false;
    }
    void aFileHoldingTheStoresOwnBytesIsNoChange()
    {
        QFETCH(bool, echo);
        World world(QStringLiteral("meetings-own-bytes"));
        const QString id = MeetingNoteFile::newId();
        const QString file = *world.storage.fileURL(id);
        QDir().mkpath(world.storage.folder());
        const auto writeTheirs = [&](const QByteArray& bytes) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        };
        // The starting file has no line break at its end. The saves below write the file anew, and
        // the line-break row works from what those saves produced.
        writeTheirs("---\nid: " + id.toLatin1() +
                    "\ntitle: Standup\ncreatedAt: 2025-03-14T10:00:00Z\nupdatedAt: "
                    "2025-03-14T10:00:00Z\n---\n\nbread");
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr note = manager->selectedMeetingNote();
        QVERIFY(note);
        QSignalSpy told(manager.get(), &MeetingNoteManager::keptBothVersions);
        note->updateContent(QStringLiteral("bread one"));
        world.flush();
        // Two saves are needed for the echo row. This keeps the bytes of the first, "bread one",
        // which can then be put back over the second, "bread one two".
        const QByteArray earlier = World::readAll(file);
        note->updateContent(QStringLiteral("bread one two"));
        world.flush();
        const QByteArray last = World::readAll(file);
        // For the echo the first save is put back. Otherwise the last save has its final line
        // break flipped: removed if there is one, added if there is none. That way the row holds
        // whichever ending the store writes.
        writeTheirs(echo ? earlier : last.endsWith('\n') ? last.chopped(1) : last + "\n");

        // The file now differs from the last save, yet only by something the store wrote itself or
        // by a final line break. This edit must go into the same file, leaving one file, no
        // successor and no message.
        note->updateContent(QStringLiteral("bread one two three"));
        world.flush();
        QCOMPARE(told.count(), 0);
        QVERIFY(!note->successor());
        QCOMPARE(world.stored(id).data.content, QStringLiteral("bread one two three"));
        QCOMPARE(QDir(world.storage.folder()).entryList(QDir::Files).size(), 1);
    }

    // One rule for a meeting note's file, on every road the person takes, against the real files: a note
    // another program changed is taken whole when it is opened, renamed from the list or left after its
    // last save (no copy, no message, their file byte- and inode-identical); a sync tool's late echo of an
    // earlier save is written over with the newest words when the note is left or at quit; a save still
    // waiting at quit reaches the file; a file that cannot be read is neither taken nor written.
    void aMeetingNoteFileFollowsTheOneRule_data()
    {
        QTest::addColumn<QString>("before");  // what Talvo did first: "typed" (two saves) or nothing
        QTest::addColumn<QString>("theirs");  // what another program did then
        QTest::addColumn<QString>("road");    // what the person did then
        QTest::addColumn<QString>("content"); // what the note's file holds then ("theirs": their bytes)
        // Takes plain C strings to keep the rows below readable, and converts them because the
        // columns are declared as QString and QFETCH requires the same type.
        const auto row = [](const char* name, const char* before, const char* theirs, const char* road,
                            const char* content) {
            QTest::newRow(name) << QString::fromLatin1(before) << QString::fromLatin1(theirs)
                                << QString::fromLatin1(road) << QString::fromLatin1(content);
        };
        row("changed before opening, opened", "", "change", "open", "theirs");
        row("changed before opening, renamed from the list", "", "change", "rename", "theirs");
        row("typed, changed, renamed from the list while shown", "typed", "change", "rename", "theirs");
        row("typed, changed, left", "typed", "change", "leave", "theirs");
        row("typed, changed, quit", "typed", "change", "quit", "theirs");
        row("typed, an earlier save put back, left", "typed", "echo", "leave", "one two");
        row("typed, an earlier save put back, quit", "typed", "echo", "quit", "one two");
        // "typed, not written" begins with "typed", so the edits are made, but it is not equal to
        // "typed", so the flush after the second one is skipped. The save of "one two" is still
        // waiting when the manager goes away.
        row("typed, quit while the save waits", "typed, not written", "", "quit", "one two");
        row("typed, a link out of the folder in its place, opened", "typed", "link", "open", "link");
    }
    void aMeetingNoteFileFollowsTheOneRule()
    {
        QFETCH(QString, before);
        QFETCH(QString, theirs);
        QFETCH(QString, road);
        QFETCH(QString, content);
        World world(QStringLiteral("meetings-one-rule"));
        // Other is an hour newer and so is selected at start, with Standup second in the list. The
        // note under test begins as one that is not open, as the rows without typing require.
        world.writeNote(QStringLiteral("Standup"), "2025-03-14T10:00:00Z");
        world.writeNote(QStringLiteral("Other"), "2025-03-14T11:00:00Z");
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        QCOMPARE(manager->meetingNotes().size(), 2);
        const MeetingNotePtr other = manager->selectedMeetingNote();
        QCOMPARE(other->title(), QStringLiteral("Other"));
        MeetingNotePtr note = manager->meetingNotes().at(1);
        const QString id = note->id();
        const QString file = *world.storage.fileURL(id);
        QSignalSpy told(manager.get(), &MeetingNoteManager::keptBothVersions);
        QByteArray earlier;
        if (before.startsWith(u"typed")) {
            manager->openMeetingNote(note);
            // Fetched again after opening, so the edits go to the object now shown even if opening
            // replaced the one from the list.
            note = manager->selectedMeetingNote();
            note->updateContent(QStringLiteral("one"));
            world.flush();
            earlier = World::readAll(file);
            note->updateContent(QStringLiteral("one two"));
            if (before == u"typed")
                world.flush();
        }
        QByteArray written;
        // "change" adds a line to whatever the file holds at this point, while "echo" puts back
        // the save with the content "one". For the other rows "written" stays empty and the file
        // is not touched here.
        if (theirs == u"change") {
            written = World::readAll(file) + "written elsewhere\n";
        } else if (theirs == u"echo") {
            written = earlier;
        }
        if (!written.isEmpty()) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(out.write(written), written.size());
        }
        const QString outside = world.env.root + QStringLiteral("/outside.md");
        // The note's file is moved out of the notes folder by copy and remove, and a symbolic link
        // to the copy takes its name. Reading through the link would give the same bytes, so
        // content alone cannot tell it from the real file.
        if (theirs == u"link") {
            written = World::readAll(file);
            QVERIFY(QFile::copy(file, outside));
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::link(outside, file));
        }
        // Records the inode before the person acts. A file replaced by a new one with equal bytes
        // would pass a comparison of content, but its inode would differ.
        struct stat seen = {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &seen), 0);

        if (road == u"open") {
            // After typing, the note is the one shown. Moving to the other note first makes the
            // next call a real opening.
            if (before.startsWith(u"typed"))
                manager->openMeetingNote(other);
            manager->openMeetingNote(manager->meetingNotes().at(manager->meetingNotes().size() - 1));
        } else if (road == u"rename") {
            manager->renameMeetingNote(note, QStringLiteral("Renamed"));
        } else if (road == u"leave") {
            manager->openMeetingNote(other);
        } else {
            // Destroying the manager stands for quitting. The storage belongs to the World and
            // lives on, so the flush below lets the last writes finish.
            manager.reset();
        }
        world.flush();

        QCOMPARE(told.count(), 0);
        // QDir::System makes the listing include a link even when its target is gone, so the link
        // row is counted as reliably as the others.
        QCOMPARE(QDir(world.storage.folder()).entryList(QDir::Files | QDir::System).size(), 2);
        if (content == u"link") {
            // The link must still be a link, and the file it leads to must hold the same bytes:
            // nothing was written through it and nothing replaced it.
            QVERIFY(QFileInfo(file).isSymLink());
            QCOMPARE(World::readAll(outside), written);
        } else if (content == u"theirs" && road != u"rename") {
            // Taking the other program's version means not writing at all, so both the bytes and
            // the inode must be the ones seen before.
            QCOMPARE(World::readAll(file), written);
            struct stat now = {};
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &now), 0);
            QCOMPARE(now.st_ino, seen.st_ino);
        } else {
            // Reached by the renames and by the rows that expect "one two". A rename has to write
            // the new title, so the bytes cannot match; instead the other program's line must
            // still be there beside the title "Renamed".
            const MeetingNoteStorage::StoredNote stored = world.stored(id);
            // A file that does not parse would give a default StoredNote, so the id is compared
            // before the other fields.
            QCOMPARE(stored.data.id, id);
            if (content == u"theirs")
                QVERIFY2(stored.data.content.contains(u"written elsewhere"), qPrintable(stored.data.content));
            else
                QCOMPARE(stored.data.content, content);
            if (road == u"rename")
                QCOMPARE(stored.data.title, QStringLiteral("Renamed"));
        }
        if (!manager)
            return;
        // The list shows the note as its file holds it, and typing on goes into that file.
        MeetingNotePtr listed;
        // Looked up by id because taking the other program's version can put a new object in the
        // list, which would leave the earlier pointer behind.
        for (const MeetingNotePtr& each : manager->meetingNotes())
            if (each->id() == id)
                listed = each;
        QVERIFY(listed);
        // A note renamed while shown is shown as its file now holds it.
        if (before.startsWith(u"typed") && road == u"rename")
            QCOMPARE(manager->selectedMeetingNote(), listed);
        if (content == u"theirs")
            QVERIFY2(listed->content().contains(u"written elsewhere"), qPrintable(listed->content()));
        if (content == u"link")
            return;
        // Shows that the manager now treats the file's present version as its own starting point.
        // Had it kept the older one, this save would look like a conflict and make a second note
        // with a message.
        listed->updateContent(listed->content() + QStringLiteral(" typed on"));
        world.flush();
        QCOMPARE(told.count(), 0);
        QCOMPARE(world.stored(id).data.content, listed->content());
        QCOMPARE(QDir(world.storage.folder()).entryList(QDir::Files).size(), 2);
    }

    // After both versions were kept, the other program's note is deleted here and a sync tool puts the
    // first version back: the note listed from it is a note of its own, whose saves go into its own file and
    // never into the person's version kept earlier from the same bytes.
    void aNoteReadAgainFromBytesPutBackSavesIntoItsOwnFile()
    {
        // The bytes put back later are the very ones the first note was read from, and that note
        // has since been replaced by the person's version. A link from bytes to note that outlived
        // the delete would send the new note's saves to the wrong file.
        World world(QStringLiteral("meetings-put-back"));
        const QString id = MeetingNoteFile::newId();
        const QString file = *world.storage.fileURL(id);
        const QByteArray listed = "---\nid: " + id.toLatin1() +
                                  "\ntitle: Standup\ncreatedAt: 2025-03-14T10:00:00Z\nupdatedAt: "
                                  "2025-03-14T10:00:00Z\n---\n\nbread\n";
        QDir().mkpath(world.storage.folder());
        const auto writeTheirs = [&](const QByteArray& bytes) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        };
        writeTheirs(listed);
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr note = manager->selectedMeetingNote();
        QVERIFY(note);
        QByteArray theirs = listed;
        theirs.replace("bread\n", "bread\n- cheese\n");
        writeTheirs(theirs);
        // An edit over the changed file splits the note in two: the person's version becomes the
        // successor, and the other program's stays second in the list under the old id.
        note->updateContent(QStringLiteral("bread and jam"));
        world.flush();
        const MeetingNotePtr mine = note->successor();
        QVERIFY(mine);
        QCOMPARE(manager->meetingNotes().size(), 2);
        const MeetingNotePtr other = manager->meetingNotes().at(1);
        QCOMPARE(other->id(), id);
        manager->deleteMeetingNote(other);
        world.flush();
        // The file must really be gone before it is put back; otherwise the next load would not be
        // reading a note new to the list.
        QVERIFY(!QFile::exists(file));

        writeTheirs(listed);
        manager->loadMeetingNotes();
        world.flush();
        MeetingNotePtr again;
        // The person's version is listed as well, so the note read again is picked out by the
        // original id.
        for (const MeetingNotePtr& listedNote : manager->meetingNotes())
            if (listedNote->id() == id)
                again = listedNote;
        QVERIFY(again);
        again->updateContent(QStringLiteral("bread, put back"));
        world.flush();
        // Both files are checked: the edit reached the file under the old id, and the person's
        // earlier version still says "bread and jam".
        QCOMPARE(world.stored(id).data.content, QStringLiteral("bread, put back"));
        QCOMPARE(world.stored(mine->id()).data.content, QStringLiteral("bread and jam"));
        QCOMPARE(QDir(world.storage.folder()).entryList(QDir::Files).size(), 2);
    }

    void recordingShowsThePanelAndStopWritesTheSummary()
    {
        World world(QStringLiteral("meetings-record"));
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr note = manager->meetingNotes().first();
        // The selection is cleared so that startRecording has to set it. Otherwise the check that
        // the recorded note is selected would hold already.
        manager->setSelectedMeetingNote(nullptr);

        manager->startRecording(note);
        QVERIFY(manager->isRecording());
        QVERIFY(note->isRecording());
        QVERIFY(world.panel.visible);
        QCOMPARE(manager->selectedMeetingNote(), note);
        QCOMPARE(manager->recordingMeetingNote(), note);
        // A second start changes nothing.
        const MeetingNotePtr other = MeetingNote::create(QStringLiteral("o"), {}, {}, {}, &world.storage);
        manager->startRecording(other);
        QCOMPARE(world.recorder.starts, 1);
        QCOMPARE(manager->selectedMeetingNote(), note);

        manager->handleTranscriptionResult(QStringLiteral("first passage"), {});
        manager->handleTranscriptionResult(QStringLiteral("second passage"), {});
        world.flush();
        // Passages are joined by a blank line and are already on disk while the recording still
        // runs.
        QCOMPARE(world.stored(note->id()).data.transcript, QStringLiteral("first passage\n\nsecond passage"));

        manager->stopRecording(other); // not the recording note: nothing happens
        QVERIFY(manager->isRecording());
        manager->stopRecording(note);
        QVERIFY(!manager->isRecording());
        QVERIFY(!note->isRecording());
        QVERIFY(!world.panel.visible);
        QCOMPARE(world.recorder.stops, 1);
        world.flush();
        const auto stored = world.stored(note->id()).data;
        // Stopping by itself leaves an empty summary empty, and the transcript stays as it was.
        QVERIFY(stored.summary.isEmpty());
        QCOMPARE(stored.transcript, QStringLiteral("first passage\n\nsecond passage"));

        // A summary that is there already stays.
        note->setSummary(QStringLiteral("Written by hand"));
        manager->startRecording(note);
        manager->stopRecording(note);
        world.flush();
        QCOMPARE(world.stored(note->id()).data.summary, QStringLiteral("Written by hand"));
    }

    // The time recorded is counted into the meeting's stored length however the recording ends, and a second
    // recording into the same note adds to it.
    void theRecordedTimeIsTheMeetingsLength_data()
    {
        // Three endings must count the time alike: a plain stop, a stop whose last words are still
        // to come, and a recording that ends with a problem.
        QTest::addColumn<QString>("end");
        QTest::newRow("Stop Recording") << "stop";
        QTest::newRow("Stop Recording, last words pending") << "stop, pending";
        QTest::newRow("the recording broke off") << "broke off";
    }
    void theRecordedTimeIsTheMeetingsLength()
    {
        QFETCH(QString, end);
        World world(QStringLiteral("meetings-length"));
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr note = manager->meetingNotes().first();
        // The length already in the note is taken as the base, so the test does not assume that
        // the welcome note starts at zero.
        const double before = note->meetingDuration();
        for (const double seconds : {20.0, 120.0}) {
            manager->startRecording(note);
            QVERIFY(manager->isRecording());
            // Moves the environment's scheduler forward instead of waiting, so 20 and 120 seconds
            // pass at once and the sums are exact.
            world.env.scheduler.advance(seconds);
            world.recorder.lastWordsPending = end == u"stop, pending";
            if (end == u"broke off")
                world.recorder.breakOff(QStringLiteral("The microphone went away."));
            else
                manager->stopRecording(note);
            QVERIFY(!manager->isRecording());
            // Ends whatever the recorder still has open, which matters in the row with pending
            // last words. It must add nothing to the length in the other rows.
            world.recorder.finish();
        }
        world.flush();
        // Two recordings of 20 and 120 seconds add 140 to the base. Had the second replaced the
        // first, 120 would have been added.
        QCOMPARE(note->meetingDuration(), before + 140.0);
        QCOMPARE(world.stored(note->id()).data.meetingDuration, before + 140.0);
    }

    void aRefusedStartIsRolledBackAndReported()
    {
        World world(QStringLiteral("meetings-refused"));
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr note = manager->meetingNotes().first();
        // With a refusal set, the fake recorder turns the start down with this text. Everything
        // the manager set up for the recording must then be undone: the flag on the note, the
        // recording note and the panel.
        world.recorder.refusal = QStringLiteral("Sign in to record a meeting.");
        QSignalSpy problem(manager.get(), &MeetingNoteManager::recordingProblemChanged);
        manager->startRecording(note);
        QVERIFY(!manager->isRecording());
        QVERIFY(!note->isRecording());
        QVERIFY(!manager->recordingMeetingNote());
        QVERIFY(!world.panel.visible);
        QCOMPARE(problem.count(), 1);
        QCOMPARE(manager->recordingProblem(), QStringLiteral("Sign in to record a meeting."));

        // A recording that breaks off later ends the same way.
        world.recorder.refusal.reset();
        manager->startRecording(note);
        // A start that succeeds clears the earlier problem, so an old message is not left standing
        // beside a running recording.
        QVERIFY(!manager->recordingProblem());
        world.recorder.breakOff(QStringLiteral("Microphone access not granted."));
        QVERIFY(!manager->isRecording());
        QVERIFY(!note->isRecording());
        QVERIFY(!world.panel.visible);
        QCOMPARE(manager->recordingProblem(), QStringLiteral("Microphone access not granted."));
    }

    void transcriptsGoToTheRecordingNoteInMeetingModeOnly_data()
    {
        // The rows set the two notes' flags and the recorder's mode independently, so each row
        // shows which of them decides where the text goes.
        QTest::addColumn<bool>("meetingMode");
        QTest::addColumn<bool>("aFlagged");
        QTest::addColumn<bool>("bFlagged");
        QTest::addColumn<QString>("aTranscript");
        QTest::addColumn<QString>("bTranscript");
        QTest::newRow("the recording note, not the selected one") << true << true << false << "t"
                                                                  << "";
        QTest::newRow("the selected note when it alone is flagged") << true << false << true << ""
                                                                    << "t";
        QTest::newRow("nobody flagged: dropped") << true << false << false << ""
                                                 << "";
        QTest::newRow("dictation text never lands in a meeting note") << false << true << false << ""
                                                                      << "";
    }
    void transcriptsGoToTheRecordingNoteInMeetingModeOnly()
    {
        QFETCH(bool, meetingMode);
        QFETCH(bool, aFlagged);
        QFETCH(bool, bFlagged);
        World world(QStringLiteral("meetings-route"));
        world.writeNote(QStringLiteral("A"), "2025-03-14T10:00:00Z");
        world.writeNote(QStringLiteral("B"), "2025-03-14T11:00:00Z");
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr b = manager->meetingNotes().at(0);
        const MeetingNotePtr a = manager->meetingNotes().at(1);
        // The recording is started on a, the selection is moved to b, and the flags are then set
        // by hand. In the second row the manager thus records a while only b carries the flag, a
        // state that a start and a stop alone would not reach.
        manager->startRecording(a);
        manager->setSelectedMeetingNote(b);
        a->setIsRecording(aFlagged);
        b->setIsRecording(bFlagged);
        world.recorder.meetingMode = meetingMode;
        // No recording is named with this text, so the manager has to choose by the mode and the
        // flags. The later test of words that follow their recording passes an origin as well.
        manager->handleTranscriptionResult(QStringLiteral("t"), QDateTime::currentDateTimeUtc());
        QTEST(a->transcript(), "aTranscript");
        QTEST(b->transcript(), "bTranscript");
    }

    // Words said just before "Stop Recording" are still being transcribed when it is pressed; they belong to
    // the stopped note, and only then is its summary written.
    void theLastWordsOfAStoppedMeetingReachItsNote_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("aTranscript");
        QTest::addColumn<QString>("bTranscript");
        QTest::newRow("nothing else") << ""
                                      << "first\n\nlast"
                                      << "";
        QTest::newRow("another meeting started") << "start b"
                                                 << "first\n\nlast"
                                                 << "next";
        QTest::newRow("the note deleted") << "delete a"
                                          << ""
                                          << "";
        // Its file kept as the other program wrote it: the words reach the person's version beside it.
        QTest::newRow("a delete refused, the file changed elsewhere") << "delete a, changed elsewhere"
                                                                      << "first\n\nlast"
                                                                      << "";
        // The words and the recording's end come while the delete runs: they wait for its outcome.
        QTest::newRow("the note deleted, its words heard meanwhile") << "delete a, heard meanwhile"
                                                                     << ""
                                                                     << "";
        QTest::newRow("a delete refused, its words heard meanwhile")
            << "delete a, changed elsewhere, heard meanwhile"
            << "first\n\nlast"
            << "";
    }
    void theLastWordsOfAStoppedMeetingReachItsNote()
    {
        QFETCH(QString, meanwhile);
        World world(QStringLiteral("meetings-last-words"));
        world.writeNote(QStringLiteral("A"), "2025-03-14T10:00:00Z");
        world.writeNote(QStringLiteral("B"), "2025-03-14T11:00:00Z");
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr b = manager->meetingNotes().at(0);
        const MeetingNotePtr a = manager->meetingNotes().at(1);
        const QString aFile = *world.storage.fileURL(a->id());
        QByteArray theirs;
        manager->startRecording(a);
        manager->handleTranscriptionResult(QStringLiteral("first"), QDateTime::currentDateTimeUtc());
        // Must be set before stopRecording: the recorder then stops with words still outstanding,
        // and the meeting counts as finishing until finish() is called.
        world.recorder.lastWordsPending = true;
        manager->stopRecording(a);
        QVERIFY(!manager->isRecording());
        QVERIFY(!a->isRecording());
        QVERIFY(!world.panel.visible);
        QVERIFY(a->summary().isEmpty());
        // Cleared before b starts so that the pending state belongs to a's recording alone. The
        // late word "last" must still reach a although b is being recorded by then.
        if (meanwhile == u"start b") {
            world.recorder.lastWordsPending = false;
            manager->startRecording(b);
            QVERIFY(b->isRecording());
        } else if (meanwhile.startsWith(u"delete a")) {
            if (meanwhile.contains(u"changed elsewhere")) {
                // The flush puts "first" into the file before the snapshot is taken. The other
                // program's version then differs from the one saved here in its content, not by a
                // missing transcript.
                world.flush();
                MeetingNoteData changed = a->snapshot();
                changed.content = QStringLiteral("elsewhere");
                QVERIFY(MeetingNoteStorage(world.storage.folder()).writeNoteFile(changed, {}));
                theirs = World::readAll(aFile);
            }
            manager->deleteMeetingNote(a);
            // Without this flush the delete is still under way when the last word and the end of
            // the recording arrive. The rows ending in "heard meanwhile" test exactly that
            // overlap.
            if (!meanwhile.endsWith(u"heard meanwhile"))
                world.flush();
        }
        manager->handleTranscriptionResult(QStringLiteral("last"), QDateTime::currentDateTimeUtc());
        // Reports the end of the stopped recording. It has to come after "last", since the end
        // closes the meeting to further words.
        world.recorder.finish();
        if (meanwhile == u"start b") {
            world.recorder.meetingMode = true;
            manager->handleTranscriptionResult(QStringLiteral("next"), QDateTime::currentDateTimeUtc());
        }
        world.flush();
        QTEST(b->transcript(), "bTranscript");
        // When the delete succeeds, the late words must not bring the note or its file back, and
        // no meeting may be left waiting to finish.
        if (meanwhile == u"delete a" || meanwhile == u"delete a, heard meanwhile") {
            QVERIFY(!QFile::exists(aFile));
            QVERIFY(!manager->containsMeetingNote(a->id()));
            QVERIFY(manager->meetingsFinishing().isEmpty());
            return;
        }
        QVERIFY(manager->meetingsFinishing().isEmpty());
        QTEST(a->transcript(), "aTranscript");
        QVERIFY(a->summary().isEmpty());
        // "theirs" is null unless the file was changed elsewhere. In those rows the refused delete
        // leaves the other program's file alone, and the words are saved in the successor.
        const MeetingNotePtr mine = theirs.isNull() ? a : a->successor();
        QVERIFY(mine);
        if (!theirs.isNull()) {
            QCOMPARE(World::readAll(aFile), theirs);
            QVERIFY(manager->containsMeetingNote(a->id()));
            QVERIFY(manager->containsMeetingNote(mine->id()));
        }
        const MeetingNoteStorage::StoredNote stored = world.stored(mine->id());
        QTEST(stored.data.transcript, "aTranscript");
        QVERIFY(stored.data.summary.isEmpty());
    }

    // Each transcript says which recording it comes from, and goes to the note that recording was for,
    // whatever is recorded when it arrives; the end of another recording never ends a stopped meeting.
    void aStoppedMeetingsWordsFollowItsRecording_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("bTranscript");
        QTest::newRow("nothing else") << ""
                                      << "";
        QTest::newRow("a dictation records") << "dictation"
                                             << "";
        QTest::newRow("another meeting records") << "meeting b"
                                                 << "next";
    }
    void aStoppedMeetingsWordsFollowItsRecording()
    {
        QFETCH(QString, meanwhile);
        World world(QStringLiteral("meetings-by-recording"));
        world.writeNote(QStringLiteral("A"), "2025-03-14T10:00:00Z");
        world.writeNote(QStringLiteral("B"), "2025-03-14T11:00:00Z");
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr b = manager->meetingNotes().at(0);
        const MeetingNotePtr a = manager->meetingNotes().at(1);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        manager->startRecording(a);
        // Kept now because the recorder reports a different id once another meeting starts, while
        // a's last words must still carry this one.
        const quint64 aRecording = world.recorder.meetingRecordingId();
        manager->handleTranscriptionResult(QStringLiteral("first"), now, RecordingOrigin{aRecording, true});
        world.recorder.lastWordsPending = true;
        manager->stopRecording(a);

        // The second field says whether the recording is a meeting, and here it is false. The id
        // is set well away from a's so that the two cannot be mixed up.
        const RecordingOrigin dictation{aRecording + 100, false};
        if (meanwhile == u"dictation") {
            world.recorder.meetingMode = false;
            manager->handleTranscriptionResult(QStringLiteral("dictated"), now, dictation);
        } else if (meanwhile == u"meeting b") {
            world.recorder.lastWordsPending = false;
            manager->startRecording(b);
            // Uses the id of b's recording, read after its start, so this passage belongs to b
            // even though a still has words to come.
            manager->handleTranscriptionResult(QStringLiteral("next"), now,
                                               RecordingOrigin{world.recorder.meetingRecordingId(), true});
        }
        // Carries a's id and must land in a, whether a dictation or b's meeting is what the
        // recorder is busy with.
        manager->handleTranscriptionResult(QStringLiteral("last"), now, RecordingOrigin{aRecording, true});
        // A dictation's words and its end, after the meeting's tail, are not the meeting's.
        world.recorder.meetingMode = false;
        manager->handleTranscriptionResult(QStringLiteral("dictated later"), now, dictation);
        // The end of a recording with a foreign id arrives while a is still finishing. The manager
        // must match the id and go on waiting for a's own end, which comes from finish().
        world.recorder.endOtherRecording(dictation.id);
        QVERIFY(a->summary().isEmpty());
        world.recorder.finish();
        world.flush();
        QCOMPARE(a->transcript(), QStringLiteral("first\n\nlast"));
        QVERIFY(a->summary().isEmpty());
        QCOMPARE(world.stored(a->id()).data.transcript, QStringLiteral("first\n\nlast"));
        QTEST(b->transcript(), "bTranscript");
    }

    // A meeting-note file written by hand or by another program, without an id of its own: starts list it
    // and write nothing to it (its bytes, name and mode stay), its id is the same at every start, and its
    // delete removes its file, and only it.
    void aHandMadeFileIsReadWithoutBeingWritten_data()
    {
        // Three kinds of file lack a usable id: one without front matter, one whose front matter
        // holds no id, and one carrying an id that already belongs to another file. In the first,
        // the "## Summary" part is split off, so the content is just "hello".
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no front matter") << "plain.md" << QByteArray("hello\n## Summary\nS");
        QTest::newRow("another program's keys, CRLF, a byte-order mark")
            << "trip.md" << QByteArray("\xEF\xBB\xBF---\r\ntitle: Trip\r\ntags: travel\r\n---\r\nhello\r\n");
        QTest::newRow("the id of another note's file")
            << "copy.md"
            << QByteArray("---\nid: 5f0c2a9e-1111-4222-8333-444455556666\ntitle: T\n---\n\nhello\n");
    }
    void aHandMadeFileIsReadWithoutBeingWritten()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        World world(QStringLiteral("meetings-made-id"));
        // A proper note in the same folder. It owns the id that the third row's file also claims,
        // and it has to survive the delete at the end.
        MeetingNoteData other;
        other.id = QStringLiteral("5f0c2a9e-1111-4222-8333-444455556666");
        other.title = QStringLiteral("A");
        other.createdAt = other.updatedAt = QDateTime::fromString(u"2025-03-14T10:00:00Z", Qt::ISODate);
        QVERIFY(world.storage.writeNoteFile(other, {}));
        const QString path = world.storage.folder() + u'/' + fileName;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // Sets a fixed mode so that a later comparison can tell whether the file was replaced by
        // one with other permissions.
        QVERIFY(
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        const QFile::Permissions mode = QFileInfo(path).permissions();
        // The time of change is kept along with the bytes, since a rewrite with the same content
        // would leave the bytes equal but move the time.
        const QDateTime modified = QFileInfo(path).lastModified();
        const QStringList listing = QDir(world.storage.folder()).entryList(QDir::Files, QDir::Name);

        QString id;
        // Two managers, one after the other over the same folder, act as two starts of the
        // program. The first gives the id and the second has to arrive at the same one, although
        // no id was ever written to the file.
        for (int start = 0; start < 2; ++start) {
            auto manager = world.makeManager();
            manager->start();
            world.flush();
            QCOMPARE(manager->meetingNotes().size(), 2);
            MeetingNotePtr made;
            // Found by content, as the id is not known beforehand. The other note has no content,
            // so the match is unique.
            for (const MeetingNotePtr& note : manager->meetingNotes())
                if (note->content() == u"hello")
                    made = note;
            QVERIFY(made);
            QVERIFY(made->id() != other.id);
            if (start == 0)
                id = made->id();
            QCOMPARE(made->id(), id);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);
            file.close();
            QCOMPARE(QFileInfo(path).permissions(), mode);
            QCOMPARE(QFileInfo(path).lastModified(), modified);
            QCOMPARE(QDir(world.storage.folder()).entryList(QDir::Files, QDir::Name), listing);
            // Deleting waits for the second start, after the id has been compared. The manager
            // must lead from a made id back to a file whose name does not contain it.
            if (start == 1) {
                manager->deleteMeetingNote(made);
                world.flush();
            }
        }
        // Only the file of the other note is left, even in the row where both files claimed its
        // id.
        QCOMPARE(QDir(world.storage.folder()).entryList(QDir::Files),
                 QStringList{other.id + QStringLiteral(".md")});
    }

    // A meeting note whose file is not UTF-8 text is listed read-only: nothing changes it, nothing records
    // into it, and its file keeps every byte.
    void aDamagedFileIsListedReadOnlyAndNeverWritten()
    {
        World world(QStringLiteral("meetings-damaged"));
        const QString id = MeetingNoteFile::newId();
        // The bytes E9 and EF are Latin-1 letters and, followed as they are here, not valid UTF-8.
        // The id line is plain ASCII, so the note can still be listed under its own id.
        const QByteArray damaged = "---\nid: " + id.toLatin1() +
                                   "\ntitle: Caf\xe9\nupdatedAt: 2025-03-14T10:00:00Z\n---\n\nna\xefve notes";
        QDir().mkpath(world.storage.folder());
        const QString path = *world.storage.fileURL(id);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        QCOMPARE(manager->meetingNotes().size(), 1);
        const MeetingNotePtr note = manager->meetingNotes().first();
        QCOMPARE(note->id(), id);
        QVERIFY(note->isReadOnly());
        QSignalSpy failed(note.get(), &MeetingNote::saveFailed);
        manager->startRecording(note);
        QVERIFY(!manager->isRecording());
        // The refusal is told to the person, and the recorder is never asked to start.
        QVERIFY(manager->recordingProblem());
        QCOMPARE(world.recorder.starts, 0);
        note->updateContent(QStringLiteral("changed"));
        note->addTranscript(QStringLiteral("words"));
        note->save();
        world.flush();
        // One failure for each of the three attempts: the new content, the transcript and the
        // plain save. None may pass in silence.
        QCOMPARE(failed.size(), 3);
        // The words are refused in memory too, so the note does not show text that its file will
        // never hold.
        QVERIFY(note->transcript().isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), damaged);
        QCOMPARE(QDir(world.storage.folder()).entryList(QDir::Files),
                 QStringList{id + QStringLiteral(".md")});
    }

    void syncFollowsTheNotesFlags()
    {
        World world(QStringLiteral("meetings-sync"));
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        const MeetingNotePtr note = manager->meetingNotes().first();
        manager->startRecording(note);
        // Clears the flag on the note itself, without going through stopRecording. The manager
        // still believes it is recording until syncRecordingState compares its state with the
        // notes.
        note->setIsRecording(false);
        manager->syncRecordingState();
        QVERIFY(!manager->isRecording());
        QVERIFY(!manager->recordingMeetingNote());
    }

    void aCameraStartsAndStopsANewMeeting()
    {
        World world(QStringLiteral("meetings-camera"));
        auto manager = world.makeManager();
        manager->start();
        world.flush();
        // Calls the monitor's handler directly, so the test needs no camera. The flush is needed
        // because the meeting's note is created through the storage before the recording begins.
        world.camera.onCameraActivated();
        world.flush();
        // The welcome note and the new meeting, which stands first in the list.
        QCOMPARE(manager->meetingNotes().size(), 2);
        const MeetingNotePtr meeting = manager->meetingNotes().first();
        QVERIFY(meeting->title().startsWith(QStringLiteral("Meeting on ")));
        QVERIFY(meeting->isRecording());
        QCOMPARE(manager->selectedMeetingNote(), meeting);
        // Another note selected meanwhile: the camera going off still stops the meeting.
        manager->setSelectedMeetingNote(manager->meetingNotes().last());
        world.camera.onCameraDeactivated();
        world.flush();
        QVERIFY(!meeting->isRecording());
        QVERIFY(!manager->isRecording());
    }

    void englishDatesAndLengths_data()
    {
        // Lengths are cut down to whole minutes, not rounded: 754 seconds are 12 minutes and 34
        // seconds and give "12m", and 59 seconds give "0m". A zero minutes part is dropped after
        // an hour, and values that are no real length give an empty text.
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("an hour and a half") << 5400.0 << "1h 30m";
        QTest::newRow("whole hour") << 3600.0 << "1h";
        QTest::newRow("seconds are not shown") << 59.0 << "0m";
        QTest::newRow("minutes") << 754.0 << "12m";
        QTest::newRow("not a number") << qQNaN() << "";
        QTest::newRow("infinite") << qInf() << "";
    }
    void englishDatesAndLengths()
    {
        QFETCH(double, seconds);
        // The locale is passed in explicitly, so the expected English texts do not depend on the
        // settings of the machine that runs the test.
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        QTEST(MeetingTexts::duration(seconds, english), "text");
        const QDateTime when(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::LocalTime);
        QCOMPARE(MeetingTexts::mediumDate(when.date(), english), QStringLiteral("Mar 14, 2025"));
        // The beginning and the end are checked apart, which leaves open what kind of space stands
        // between 9:26 and AM. That space can differ with the locale data in use.
        QVERIFY(MeetingTexts::meetingTitle(when, english)
                    .startsWith(QStringLiteral("Meeting on Mar 14, 2025 at 9:26")));
        QVERIFY(MeetingTexts::meetingTitle(when, english).endsWith(QStringLiteral("AM")));
    }

    // A template's answer keeps the notes it replaces below it, unless there is nothing to keep or the answer
    // holds them whole, line for line.
    void aTemplatesAnswerKeepsTheNotesItReplaces_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("content");
        QTest::newRow("notes kept") << "## Decisions\nShip."
                                    << "ask Dana\n\n- budget"
                                    << "## Decisions\nShip.\n\n---\n\n## Notes before the template\n\nask "
                                       "Dana\n\n- budget";
        QTest::newRow("no notes") << "## Decisions\nShip."
                                  << ""
                                  << "## Decisions\nShip.";
        // Notes made of nothing but spaces, tabs and line breaks count as nothing to keep, so no
        // heading is added above an empty section.
        QTest::newRow("blank notes") << "## Decisions\nShip."
                                     << " \n\t\n"
                                     << "## Decisions\nShip.";
        QTest::newRow("held whole by the answer") << "## Notes\nask Dana\n\n## Decisions\nShip."
                                                  << "ask Dana"
                                                  << "## Notes\nask Dana\n\n## Decisions\nShip.";
        // Whitespace at a line's end and blank lines around the notes do not count: "- budget " in
        // the answer matches "- budget" in the notes.
        QTest::newRow("held line for line") << "## Notes\n- budget \n\nask Dana\n## Decisions"
                                            << "\n- budget\n\nask Dana\n"
                                            << "## Notes\n- budget \n\nask Dana\n## Decisions";
        // "ok" occurs inside "Book", so a plain search for the text would take the notes as held
        // and drop them. Whole lines have to match.
        QTest::newRow("inside a word") << "## Notes\nBook the room."
                                       << "ok"
                                       << "## Notes\nBook the room.\n\n---\n\n## Notes before the "
                                          "template\n\nok";
        QTest::newRow("inside a line") << "## Owners\nQ3 budget: Dana"
                                       << "Q3"
                                       << "## Owners\nQ3 budget: Dana\n\n---\n\n## Notes before the "
                                          "template\n\nQ3";
        // Both lines are in the answer, but a heading stands between them. The notes count as held
        // only when their lines follow one another as they did before.
        QTest::newRow("its lines apart") << "ask Dana\n## Decisions\n- budget"
                                         << "ask Dana\n- budget"
                                         << "ask Dana\n## Decisions\n- budget\n\n---\n\n## Notes before "
                                            "the template\n\nask Dana\n- budget";
        QTest::newRow("held in part") << "## Notes\nask Dana"
                                      << "ask Dana, then Lee"
                                      << "## Notes\nask Dana\n\n---\n\n## Notes before the template\n\nask "
                                         "Dana, then Lee";
    }
    void aTemplatesAnswerKeepsTheNotesItReplaces()
    {
        QFETCH(QString, answer);
        QFETCH(QString, notes);
        // QTEST compares the result with the row's "content" column, so each row states the full
        // text, including the rule and the heading set above the kept notes.
        QTEST(MeetingTexts::answerKeepingNotes(answer, notes), "content");
    }
};

// Runs the tests with a QCoreApplication, without a display, so nothing tested here may need
// widgets or windows; the panel is a fake. The moc file is included below because the Q_OBJECT
// class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(MeetingNoteManagerTest)
#include "tst_meeting_note_manager.moc"
