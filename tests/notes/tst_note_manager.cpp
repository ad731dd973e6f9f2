#include "NotesTestEnvironment.h"
#include "chat/Chat.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "notes/NoteManager.h"
#include "notes/NotesListModel.h"

#include <QSignalSpy>
#include <QtTest>

class TestNoteManager : public QObject
{
    Q_OBJECT

private:
    static void writeNote(NotesTestEnvironment& env, int minute, const QString& title)
    {
        const QString id = BaseNoteStorage::newNoteId();
        const QDateTime date(QDate(2025, 3, 1), QTime(8, minute), Qt::UTC);
        env.writeFile(id + QStringLiteral(".md"), NoteStorage::fileText({id, title, {}, date, date}));
    }
    // A note whose text runs well past what the list keeps of it, ending in a word found nowhere else.
    static QString longBody()
    {
        return QStringLiteral("First line of the note.\n\n") +
               QStringLiteral("Ordinary words. ").repeated(100) + QStringLiteral("zanzibar");
    }
    static NotePtr listedLongNote(NotesTestEnvironment& env, NoteManager& manager)
    {
        const QString id = BaseNoteStorage::newNoteId();
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        env.writeFile(id + QStringLiteral(".md"),
                      NoteStorage::fileText({id, QStringLiteral("Long"), longBody(), date, date}));
        waitLoaded(manager);
        return manager.noteWithId(id);
    }
    static void waitLoaded(NoteManager& manager)
    {
        QSignalSpy loaded(&manager, &NoteManager::notesChanged);
        manager.loadNotes();
        QVERIFY(loaded.wait(5000));
    }
    static ChatPtr addChat(FolderManager& folders, const QString& name, const QString& systemText = {})
    {
        QList<Message> messages;
        if (!systemText.isEmpty())
            messages << Message::make(QString(), QStringLiteral("system"), systemText, LLMType::Cloud,
                                      QDateTime::currentDateTimeUtc());
        ChatPtr chat = Chat::create(name, QStringLiteral("model"), messages, QDateTime::currentDateTimeUtc());
        folders.allFolder()->insertChatAtFront(chat);
        return chat;
    }

private Q_SLOTS:
    void loadsEveryStoredNoteNewestFirst()
    {
        NotesTestEnvironment env(QStringLiteral("manager-load"));
        for (int i = 0; i < 25; ++i)
            writeNote(env, i, QStringLiteral("N%1").arg(i));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        waitLoaded(manager);
        QCOMPARE(manager.notes().size(), 25);
        QCOMPARE(manager.notes().first()->title(), QStringLiteral("N24"));
        QCOMPARE(manager.notes().last()->title(), QStringLiteral("N0"));
    }

    void listedNotesHoldAnExcerptAndReadTheirTextWhenOpened()
    {
        NotesTestEnvironment env(QStringLiteral("manager-excerpt"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr note = listedLongNote(env, manager);
        QVERIFY(note);
        QVERIFY(!note->isContentLoaded());
        QCOMPARE(note->excerpt(), longBody().left(BaseNote::excerptLength));
        QCOMPARE(note->content(), longBody());
        QVERIFY(note->isContentLoaded());
        QVERIFY(!note->isReadOnly());
    }

    void searchReadsTextPastTheExcerptWithoutKeepingIt()
    {
        NotesTestEnvironment env(QStringLiteral("manager-excerpt-search"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr note = listedLongNote(env, manager);
        writeNote(env, 5, QStringLiteral("Other"));
        waitLoaded(manager);
        NotesListModel model(manager);
        model.setSearchText(QStringLiteral("Zanzibar"));
        QCOMPARE(model.filteredNotes(), QList<NotePtr>{note});
        QVERIFY(!note->isContentLoaded());
    }

    void renamingANoteNotOpenedKeepsItsText()
    {
        NotesTestEnvironment env(QStringLiteral("manager-excerpt-rename"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr note = listedLongNote(env, manager);
        QSignalSpy saved(note.get(), &Note::saved);
        note->updateTitle(QStringLiteral("Renamed"));
        QVERIFY(saved.wait(5000));
        const NoteStorage::LoadedNote stored = NoteStorage::loadNote(
            env.storage.readFileNamed(note->id() + QStringLiteral(".md")), env.scheduler.now());
        QCOMPARE(stored.data.title, QStringLiteral("Renamed"));
        QCOMPARE(stored.data.content, longBody());
    }

    void aNoteWhoseFileCannotBeReadWhenOpenedIsNeverWritten()
    {
        NotesTestEnvironment env(QStringLiteral("manager-excerpt-damaged"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr note = listedLongNote(env, manager);
        // Another program leaves the file as bytes that are not UTF-8 text after the list was read.
        const QString fileName = note->id() + QStringLiteral(".md");
        const QByteArray foreign = env.readFile(fileName) + QByteArray("\xff\xfe broken");
        env.writeFile(fileName, foreign);
        QVERIFY(note->content().isEmpty());
        QVERIFY(note->isReadOnly());
        QSignalSpy failed(note.get(), &Note::saveFailed);
        note->updateContent(QStringLiteral("typed over"));
        note->updateTitle(QStringLiteral("Renamed"));
        env.settle();
        QCOMPARE(failed.size(), 2);
        QCOMPARE(env.readFile(fileName), foreign);
    }

    void aFailedLoadEmptiesTheListAndKeepsTheSelection()
    {
        NotesTestEnvironment env(QStringLiteral("manager-load-fails"));
        writeNote(env, 1, QStringLiteral("A"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        waitLoaded(manager);
        const NotePtr selected = manager.notes().first();
        manager.setSelectedNote(selected);
        // The folder becomes unreadable as a folder: a file takes its place.
        QDir(env.notesDir()).removeRecursively();
        QFile blocker(env.notesDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        waitLoaded(manager);
        QVERIFY(manager.notes().isEmpty());
        QCOMPARE(manager.selectedNote(), selected);
    }

    void createPutsTheNoteInFrontWithoutSelectingIt()
    {
        NotesTestEnvironment env(QStringLiteral("manager-create"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr created;
        manager.createNote(QStringLiteral("New Note"), {}, [&](const NotePtr& note) { created = note; });
        QTRY_VERIFY(created);
        QCOMPARE(manager.notes().first(), created);
        QVERIFY(!manager.selectedNote());
        QCOMPARE(created->createdAt(), env.scheduler.now());
        QVERIFY(QFile::exists(env.path(created->id() + QStringLiteral(".md"))));
    }

    void aFailedCreateIsReportedAndListsNothing()
    {
        NotesTestEnvironment env(QStringLiteral("manager-create-fails"));
        QDir().mkpath(env.root + QStringLiteral("/data/Talvo"));
        QFile blocker(env.notesDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        NoteManager manager(env.storage, env.scheduler, nullptr);
        QSignalSpy failed(&manager, &NoteManager::createFailed);
        bool answered = false;
        NotePtr created;
        manager.createNote(QStringLiteral("New Note"), {}, [&](const NotePtr& note) {
            answered = true;
            created = note;
        });
        QTRY_VERIFY(answered);
        QVERIFY(!created);
        QCOMPARE(failed.size(), 1);
        QVERIFY(manager.notes().isEmpty());
    }

    void deleteClearsTheSelectionFirstAndRemovesTheNotesChats()
    {
        NotesTestEnvironment env(QStringLiteral("manager-delete"));
        FolderManager folders;
        NoteManager manager(env.storage, env.scheduler, &folders);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), {}, [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        manager.setSelectedNote(note);
        const ChatPtr byName = addChat(folders, QStringLiteral("Chat: T (%1)").arg(note->id()));
        const ChatPtr byContext =
            addChat(folders, QStringLiteral("Other"), QStringLiteral("Note context: ") + note->id());
        const ChatPtr unrelated =
            addChat(folders, QStringLiteral("Unrelated"), QStringLiteral("Note context: X"));
        manager.deleteNote(note);
        QVERIFY(!manager.selectedNote());
        QVERIFY(manager.notes().isEmpty());
        QTRY_VERIFY(byName->isDeleted());
        QVERIFY(byContext->isDeleted());
        QVERIFY(!unrelated->isDeleted());
        QVERIFY(!QFile::exists(env.path(note->id() + QStringLiteral(".md"))));
    }

    void aFailedDeletePutsTheNoteBack()
    {
        NotesTestEnvironment env(QStringLiteral("manager-delete-fails"));
        writeNote(env, 1, QStringLiteral("A"));
        writeNote(env, 2, QStringLiteral("B"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        waitLoaded(manager);
        const NotePtr older = manager.notes().at(1);
        // The folder's place is taken away, so the removal cannot list or find the file.
        QVERIFY(QDir().rename(env.notesDir(), env.notesDir() + QStringLiteral(".moved")));
        QFile blocker(env.notesDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSignalSpy failed(&manager, &NoteManager::deleteFailed);
        manager.deleteNote(older);
        QCOMPARE(manager.notes().size(), 1);
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(manager.notes().size(), 2);
        QCOMPARE(manager.notes().at(1), older);

        // The note lives on: once the disk is back, its edits reach its file again.
        QVERIFY(blocker.remove());
        QVERIFY(QDir().rename(env.notesDir() + QStringLiteral(".moved"), env.notesDir()));
        QSignalSpy saveFailed(&manager, &NoteManager::saveFailed);
        QSignalSpy saved(older.get(), &Note::saved);
        older->updateContent(QStringLiteral("written after the failed delete"));
        QVERIFY(saved.wait(5000));
        QCOMPARE(saveFailed.size(), 0);
        QVERIFY(
            env.readFile(older->id() + QStringLiteral(".md")).endsWith("written after the failed delete"));
        QCOMPARE(failed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNoteManager)
#include "tst_note_manager.moc"
