/*
 * Exercises note loading, searching, editing, creating and deleting against real files, checking
 * both what the manager shows and what ends up on disk. A test that needs files builds an
 * environment, puts files in its notes folder, and then a manager over its storage and scheduler.
 * Loads, saves, deletes and text searches answer later through signals or callbacks, so tests set
 * up a spy or callback first, start the work, then wait before looking at the result. Failures are
 * staged by putting a file where the folder belongs, a folder where a file belongs, or bytes that
 * are not UTF-8.
 */
#include "MarkingTranslator.h"
#include "NotesTestEnvironment.h"
#include "chat/Chat.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "notes/NoteChatPanelFactory.h"
#include "notes/NoteManager.h"
#include "notes/NoteTextIndex.h"
#include "notes/NotesListModel.h"
#include "templates/TemplateListViewModel.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The class has no fields, so nothing carries over from one test to the next; the
// shared helpers are static and are handed what they work on.
class TestNoteManager : public QObject
{
    Q_OBJECT

private:
    // The minute sets both the creation and the update time, so a higher minute means a newer note
    // and decides its place in the list. It has to stay within 0 to 59 to make a valid QTime.
    static void writeNote(NotesTestEnvironment& env, int minute, const QString& title)
    {
        const QString id = BaseNoteStorage::newNoteId();
        const QDateTime date(QDate(2025, 3, 1), QTime(8, minute), Qt::UTC);
        env.writeFile(id + QStringLiteral(".md"), NoteStorage::fileText({id, title, {}, date, date}));
    }
    // A note whose text runs well past what the list keeps of it, ending in a word found nowhere else.
    static QString longBody()
    {
        // The pieces add up to 25 + 100 * 16 + 8 = 1633 characters, with the search word in the
        // last eight. Code that looked only at the start of the text would not find it.
        return QStringLiteral("First line of the note.\n\n") +
               QStringLiteral("Ordinary words. ").repeated(100) + QStringLiteral("zanzibar");
    }
    // Writes the long note, loads the folder and returns the manager's own object for it. The text
    // is not asked for here, so callers can still check that it has not been loaded.
    static NotePtr listedLongNote(NotesTestEnvironment& env, NoteManager& manager)
    {
        const QString id = BaseNoteStorage::newNoteId();
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        env.writeFile(id + QStringLiteral(".md"),
                      NoteStorage::fileText({id, QStringLiteral("Long"), longBody(), date, date}));
        waitLoaded(manager);
        return manager.noteWithId(id);
    }
    static void waitSearched(NotesListModel& model)
    {
        // A search that has already ended sends no further signal, so waiting for one would run
        // into the timeout. A query answered on the spot leaves through here.
        if (!model.isSearching())
            return;
        QSignalSpy finished(&model, &NotesListModel::searchFinished);
        // A failed check returns from this helper only: the test is marked as failed, but the
        // caller's next lines still run.
        QVERIFY(finished.wait(5000));
    }
    static QStringList titles(const QList<NotePtr>& notes)
    {
        QStringList titles;
        for (const NotePtr& note : notes)
            titles << note->title();
        return titles;
    }
    // What the list's search found before its text index: every note read in full on the spot.
    static QList<NotePtr> searchedByReadingEveryNote(const NoteManager& manager, const QString& query)
    {
        // Serves as the yardstick for the indexed search: the per-note match decides what is
        // found, and sorting by update time, newest first, gives the order in which the list is
        // expected to show it. The stable sort leaves notes with equal times in the manager's
        // order.
        QList<NotePtr> found;
        for (const NotePtr& note : manager.notes())
            if (NotesListModel::matchesSearch(*note, query))
                found << note;
        std::stable_sort(found.begin(), found.end(),
                         [](const NotePtr& a, const NotePtr& b) { return a->updatedAt() > b->updatedAt(); });
        return found;
    }
    // A small folder with the roads a note's text comes by: notes never opened (one with the word far past
    // what the list keeps), a file not named after its note, a file without a header, a file that is not
    // UTF-8 text, text written with a combining accent, and a note changed since the list was read.
    static NotePtr writeSearchFolder(NotesTestEnvironment& env, NoteManager& manager)
    {
        // The tail is added as raw bytes after the encoded text, which lets a caller produce a
        // file that a QString could not express.
        const auto write = [&env](const QString& fileName, const QString& id, const QString& title,
                                  const QString& content, int minute, const QByteArray& tail = {}) {
            const QDateTime date(QDate(2025, 3, 1), QTime(8, minute), Qt::UTC);
            env.writeFile(fileName, NoteStorage::fileText({id, title, content, date, date}) + tail);
        };
        // Names the file after the note's id and returns that id, so the note can be looked up
        // once the folder is loaded.
        const auto named = [&](const QString& title, const QString& content, int minute) {
            const QString id = BaseNoteStorage::newNoteId();
            write(id + QStringLiteral(".md"), id, title, content, minute);
            return id;
        };
        // The word starts at offset 1634, after the 1633 characters of the long body and a space,
        // so only a search of the whole text finds it.
        named(QStringLiteral("Long note"), longBody() + QStringLiteral(" mango"), 1);
        write(QStringLiteral("Shopping list.md"), BaseNoteStorage::newNoteId(),
              QStringLiteral("Shopping list"), QStringLiteral("Buy MANGOES and limes"), 2);
        env.writeFile(QStringLiteral("plain.md"),
                      QStringLiteral("Just a plain file about a Straße").toUtf8());
        // Matches by its title alone; the text holds no trace of the word.
        named(QStringLiteral("Mango recipes"), QStringLiteral("Nothing here"), 4);
        // The accent is a separate character after the e here, while the query has the composed
        // letter, so the two match only once both are normalized.
        named(QStringLiteral("Trip"), QStringLiteral("a cafe\u0301 in town"), 5);
        const QString edited = named(QStringLiteral("Edited"), QStringLiteral("old words about kiwis"), 6);
        named(QStringLiteral("Greek"), QStringLiteral("ΣΟΦΙΑ"), 7);
        // The byte 0xff never occurs in valid UTF-8, so this file cannot be decoded as text, yet
        // its note is still expected in the list and in the results.
        write(QStringLiteral("broken.md"), BaseNoteStorage::newNoteId(), QStringLiteral("Broken"),
              QStringLiteral("Ripe mango "), 8, QByteArray("\xff"));
        waitLoaded(manager);
        // Edited only after loading, so that the note's text and the text first read from its file
        // differ. Nothing here waits for a save, so a search has to go by the note's new words
        // even if the file still has the old ones. The note is returned because the edit loads its
        // text, which exempts it from the caller's check for unloaded notes.
        const NotePtr note = manager.noteWithId(edited);
        // As the note's page changes it.
        note->updateContent(QStringLiteral("fresh words about papayas"));
        manager.announceChange();
        return note;
    }
    static void waitLoaded(NoteManager& manager)
    {
        // The wait counts only signals that arrive after it begins, so this relies on the load
        // answering through the event loop and not inside loadNotes. A failed load sends the same
        // signal, which lets the failure test use this helper too.
        QSignalSpy loaded(&manager, &NoteManager::notesChanged);
        manager.loadNotes();
        QVERIFY(loaded.wait(5000));
    }
    // The name and the optional system message are the two places where a chat can mention a note,
    // so callers choose which of them carries the note's id. Without a system text the chat has no
    // messages.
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
    // What a person reads when both versions of a note were kept goes through the translation.
    void theMessageOfBothVersionsKeptIsTranslated()
    {
        // The translator has to be in place before the message is built. A text that bypassed
        // translation would come back without the mark.
        const MarkingTranslator translation("Note");
        QVERIFY(Note::keptAsNewNoteMessage(QStringLiteral("Plan"), QStringLiteral("Plan 2"))
                    .startsWith(MarkingTranslator::mark));
    }

    // A version kept from a kept version takes the newer time in place of the older; a name that only looks
    // alike keeps all it has. Notes, meeting notes and templates are named by the same rule.
    void keptNamesNeverStack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kept");
        QTest::newRow("first kept") << "Plan"
                                    << "Plan (edited in Talvo) 2026-12-17 10:10";
        // The old ending is recognised as a whole, words and time, so 09:53 becomes 10:10 and no
        // second ending is added.
        QTest::newRow("kept again") << "Plan (edited in Talvo) 2026-12-17 09:53"
                                    << "Plan (edited in Talvo) 2026-12-17 10:10";
        QTest::newRow("words after the time")
            << "Plan (edited in Talvo) 2026-12-17 09:53 v2"
            << "Plan (edited in Talvo) 2026-12-17 09:53 v2 (edited in Talvo) "
               "2026-12-17 10:10";
        // Without a time the words are not taken for a kept ending; they count as part of the name
        // and a full ending follows them.
        QTest::newRow("no time") << "Plan (edited in Talvo)"
                                 << "Plan (edited in Talvo) (edited in Talvo) "
                                    "2026-12-17 10:10";
        // Nothing stands before the ending here. It is still replaced, and its leading space
        // stays.
        QTest::newRow("only the ending") << " (edited in Talvo) 2026-12-17 09:53"
                                         << " (edited in Talvo) 2026-12-17 10:10";
    }
    void keptNamesNeverStack()
    {
        QFETCH(QString, name);
        QFETCH(QString, kept);
        // Local time makes the expected 10:10 hold in whichever time zone the test runs.
        const QDateTime at(QDate(2026, 12, 17), QTime(10, 10), Qt::LocalTime);
        QCOMPARE(Note::keptTitle(name, at), kept);
        QCOMPARE(TemplateListViewModel::keptName(name, at), kept);
    }

    // N0 to N24 are dated 08:00 to 08:24, so N24 has to come first and N0 last. The loop index
    // doubles as the minute, which caps this at 60 notes.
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

    // Asking for the content is what loads it, so the check that it is not loaded has to come
    // before the comparison with the full body.
    void listedNotesLeaveTheirTextInTheFileUntilOpened()
    {
        NotesTestEnvironment env(QStringLiteral("manager-text-in-file"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr note = listedLongNote(env, manager);
        QVERIFY(note);
        QVERIFY(!note->isContentLoaded());
        QCOMPARE(note->content(), longBody());
        QVERIFY(note->isContentLoaded());
        QVERIFY(!note->isReadOnly());
    }

    void searchReadsTextPastTheExcerptWithoutKeepingIt()
    {
        NotesTestEnvironment env(QStringLiteral("manager-search-not-kept"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr note = listedLongNote(env, manager);
        writeNote(env, 5, QStringLiteral("Other"));
        // Loads a second time to bring in the other note. The result is later compared with the
        // pointer from the first load, so a reload has to keep the same object for a note it
        // already lists.
        waitLoaded(manager);
        NotesListModel model(manager);
        model.setSearchText(QStringLiteral("Zanzibar"));
        waitSearched(model);
        QCOMPARE(model.filteredNotes(), QList<NotePtr>{note});
        QVERIFY(!note->isContentLoaded());
    }

    // The list's search finds what reading every note in full finds, without the notes taking in their texts.
    void searchFindsWhatReadingEveryNoteFinds_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        // Results come newest first: Broken at 08:08, Mango recipes at 08:04, Shopping list at
        // 08:02 and Long note at 08:01. MANGOES matches as well, since the word may be part of a
        // longer one and case does not count.
        QTest::newRow("in titles and texts")
            << "mango" << QStringList{"Broken", "Mango recipes", "Shopping list", "Long note"};
        // The texts of Broken, Shopping list and Long note contain these letters too; they are
        // absent because a query this short is matched against titles only.
        QTest::newRow("two letters, titles only") << "ma" << QStringList{"Mango recipes"};
        // The space is part of the query and is not trimmed. Mango recipes drops out because
        // nothing precedes the word in its title.
        QTest::newRow("leading space") << " mango" << QStringList{"Broken", "Shopping list", "Long note"};
        QTest::newRow("combining accent") << "café" << QStringList{"Trip"};
        // The capital and the small sharp s fold to the same single letter, so the text of the
        // plain file matches. Folding does not expand it to two letters, which is why the next row
        // finds nothing.
        QTest::newRow("capital sharp s") << "STRAẞE" << QStringList{"Untitled Note"};
        QTest::newRow("sharp s is not ss") << "strasse" << QStringList{};
        QTest::newRow("Greek letter case") << "σοφια" << QStringList{"Greek"};
        QTest::newRow("edited text, new") << "papayas" << QStringList{"Edited"};
        QTest::newRow("edited text, old") << "kiwis" << QStringList{};
        QTest::newRow("title of a file without header")
            << "note" << QStringList{"Untitled Note", "Long note"};
    }
    void searchFindsWhatReadingEveryNoteFinds()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        NotesTestEnvironment env(QStringLiteral("manager-search"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr edited = writeSearchFolder(env, manager);
        // All eight files count, including the one without a header and the one that is not UTF-8.
        QCOMPARE(manager.notes().size(), 8);
        NotesListModel model(manager);
        model.setSearchText(query);
        waitSearched(model);
        // The fixed titles guard against the index and the yardstick being wrong in the same way;
        // the next comparison then checks that the very same note objects are found.
        QCOMPARE(titles(model.filteredNotes()), found);
        QCOMPARE(model.filteredNotes(), searchedByReadingEveryNote(manager, query));
        // Runs after both searches, so neither may have left a text in a note. The edited note
        // holds its text because of the edit, and read-only notes are left out of the check.
        for (const NotePtr& note : manager.notes())
            QVERIFY(note == edited || note->isReadOnly() || !note->isContentLoaded());
    }

    // Files the person or another program wrote: a start lists them, the list searches them and a note is
    // opened, at this start and the next. None of it writes to a file (its bytes, mode, inode and time
    // stay), and the note keeps its id; a first line "---" opens front matter only for key: value lines.
    void readingNeverWritesAPersonsFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("content");
        // The foreign header is left out of the note's content, including its list and the keys
        // that belong to the other program, but it has to stay in the file byte for byte.
        QTest::newRow("another program's front matter")
            << QByteArray(
                   "---\ntitle: Trip to Rome\ntags:\n  - travel\naliases: [Rome]\ncreated: 2024-05-01\n"
                   "---\nDay 1: the Forum.\n")
            << "Day 1: the Forum.\n";
        // The content loses the byte-order mark and gets plain line feeds. Writing that form back
        // would change the file even though nobody edited it.
        QTest::newRow("CRLF with a byte-order mark")
            << QByteArray("\xEF\xBB\xBFmilk\r\n- eggs\r\n") << "milk\n- eggs\n";
        // Dates followed by a colon look much like keys, but these lines are the person's text, so
        // the content has to be the entire file, rules included.
        QTest::newRow("a rule, dated lines, a rule")
            << QByteArray("---\n2024-05-01: ran 5 km\n2024-05-02: rest day, read two chapters\n---\n"
                          "2024-05-03: swim\n")
            << "---\n2024-05-01: ran 5 km\n2024-05-02: rest day, read two chapters\n---\n2024-05-03: swim\n";
        QTest::newRow("a rule, plain lines, a rule")
            << QByteArray("---\nMonday\n- milk\n---\nTuesday\n- eggs\n")
            << "---\nMonday\n- milk\n---\nTuesday\n- eggs\n";
        QTest::newRow("another program's id and a quoted title")
            << QByteArray("---\nid: 20240501-trip\ntitle: 'Plan: Q3'\n---\nbody") << "body";
    }
    void readingNeverWritesAPersonsFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, content);
        NotesTestEnvironment env(QStringLiteral("manager-persons-file"));
        const QString fileName = QStringLiteral("groceries.md");
        env.writeFile(fileName, bytes);
        const QByteArray path = QFile::encodeName(env.path(fileName));
        // Sets a known mode, so the later comparison does not depend on the umask of the process.
        QCOMPARE(::chmod(path.constData(), 0644), 0);
        struct stat before
        {
        };
        QCOMPARE(::stat(path.constData(), &before), 0);
        QString id;
        // Each round builds its own storage, manager and model, as a new start of the program
        // would. What the second round knows about the note cannot come from the objects of the
        // first.
        for (int start = 0; start < 2; ++start) {
            NoteStorage storage;
            NoteManager manager(storage, env.scheduler, nullptr);
            waitLoaded(manager);
            QCOMPARE(manager.notes().size(), 1);
            const NotePtr note = manager.notes().first();
            // The first round has nothing to compare with and checks the id against itself; the
            // second requires the id that the first one saw.
            QCOMPARE(note->id(), start == 0 ? note->id() : id);
            id = note->id();
            NotesListModel model(manager);
            // The word occurs in none of the rows, so no title or text can match and the search
            // has to go through the file's text before giving up.
            model.setSearchText(QStringLiteral("pantheon"));
            waitSearched(model);
            QCOMPARE(note->content(), content);
            // Background work has to end before the round's objects go away and before the file is
            // examined; otherwise a late write could slip past the checks below.
            manager.textIndex().waitForIdle();
            storage.waitForIdle();
        }
        struct stat after
        {
        };
        QCOMPARE(::stat(path.constData(), &after), 0);
        QCOMPARE(env.readFile(fileName), bytes);
        QCOMPARE(after.st_mode & 07777, mode_t(0644));
        // An unchanged inode shows that the file was not replaced by a new one with the same
        // bytes, which comparing contents alone would miss.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // Rules out a copy or a helper file placed beside the person's file.
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files), QStringList{fileName});
    }

    // The texts kept for searching follow their files: another program's change is found by its new text.
    void searchFollowsAFileChangedByAnotherProgram()
    {
        NotesTestEnvironment env(QStringLiteral("manager-search-changed"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        writeSearchFolder(env, manager);
        NotesListModel model(manager);
        model.setSearchText(QStringLiteral("limes"));
        waitSearched(model);
        QCOMPARE(titles(model.filteredNotes()), QStringList{"Shopping list"});
        const QByteArray before = env.readFile(QStringLiteral("Shopping list.md"));
        // The copy is needed because replace changes the array in place. No reload is requested
        // after this write, so the next search has to notice the changed file by itself.
        env.writeFile(QStringLiteral("Shopping list.md"),
                      QByteArray(before).replace("limes", "lemons and a melon"));
        // The new word shows that the fresh text was read, and the old one that the earlier text
        // no longer counts.
        for (const auto& [query, expected] :
             {std::pair{QStringLiteral("melon"), QStringList{"Shopping list"}},
              std::pair{QStringLiteral("limes"), QStringList{}}}) {
            model.setSearchText(query);
            waitSearched(model);
            QCOMPARE(titles(model.filteredNotes()), expected);
        }
    }

    // While the texts are searched the titles that match are listed at once; a deleted note leaves at once.
    void titlesAreListedWhileTheTextsAreSearched()
    {
        NotesTestEnvironment env(QStringLiteral("manager-search-titles-first"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        writeSearchFolder(env, manager);
        NotesListModel model(manager);
        model.setSearchText(QStringLiteral("mango"));
        // Checked with no wait after setting the query, so only the title match can be there; the
        // three notes that match by text join once the search has finished.
        QCOMPARE(titles(model.filteredNotes()), QStringList{"Mango recipes"});
        waitSearched(model);
        QCOMPARE(model.filteredNotes().size(), 4);
        // Row 1 of Broken, Mango recipes, Shopping list and Long note is Mango recipes. Once it is
        // gone, row 1 is Shopping list, the note that a reference into the list would then name.
        manager.deleteNote(model.filteredNotes().at(1));
        QCOMPARE(titles(model.filteredNotes()), (QStringList{"Broken", "Shopping list", "Long note"}));
        waitSearched(model);
        QCOMPARE(titles(model.filteredNotes()), (QStringList{"Broken", "Shopping list", "Long note"}));
        env.settle();
        // The row passed was the list's own, which the removal rebuilds: only the deleted note's file goes.
        QVERIFY(env.readFile(QStringLiteral("Shopping list.md")).contains("MANGOES"));
    }

    // Texts match when their folded forms do, exactly as the case-insensitive comparison of composed texts.
    void theSearchFormFoldsAsTheComparisonDoes()
    {
        int compared = 0;
        for (char32_t point = 0; point <= 0x10ffff; ++point) {
            // Lone surrogates are not characters, and unassigned points have no case to compare.
            if (QChar::isSurrogate(point) || QChar::category(point) == QChar::Other_NotAssigned)
                continue;
            const QString text = QString::fromUcs4(&point, 1);
            // Folding must not move a character between one and two UTF-16 units, so a single
            // character's folded form stays as long as the original.
            QCOMPARE(QChar::requiresSurrogates(QChar::toCaseFolded(point)), QChar::requiresSurrogates(point));
            // For the letter a this gives A, a, A and a: four comparisons for each point, some of
            // them with the point itself.
            for (const char32_t other : {QChar::toUpper(point), QChar::toLower(point),
                                         QChar::toTitleCase(point), QChar::toCaseFolded(point)}) {
                const QString otherText = QString::fromUcs4(&other, 1);
                const bool equal = QString::compare(text.normalized(QString::NormalizationForm_C),
                                                    otherText.normalized(QString::NormalizationForm_C),
                                                    Qt::CaseInsensitive) == 0;
                // Fails in both directions, when the search form joins texts that the comparison
                // keeps apart and when it separates texts that the comparison holds equal.
                if (equal != (NoteTextIndex::searchForm(text) == NoteTextIndex::searchForm(otherText)))
                    QFAIL(qPrintable(
                        QStringLiteral("U+%1 and U+%2").arg(uint(point), 4, 16).arg(uint(other), 4, 16)));
                ++compared;
            }
        }
        // Shows that the loop really did its work: at four comparisons a point, more than 25,000
        // points must have got past the skip above.
        QVERIFY(compared > 100000);
    }

    // The composers' note picker lists the notes without reading their files; a note's text is read when it
    // is sent, as its file then reads.
    void thePickerReadsANotesTextWhenItIsSent()
    {
        NotesTestEnvironment env(QStringLiteral("manager-picker"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr note = listedLongNote(env, manager);
        // The source is a temporary and is gone after this line, so the items have to work without
        // it.
        const QList<NoteContextItem> items = NotesContextSource(manager).noteContextItems();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().title, QStringLiteral("Long"));
        const QString fileName = note->id() + QStringLiteral(".md");
        // The file grows after the items were made, so the added words can appear in the
        // dictionary only if the text is read at that moment.
        env.writeFile(fileName, env.readFile(fileName) + " and more");
        QCOMPARE(items.first().contextDictionary().value(QStringLiteral("content")).toString(),
                 longBody() + QStringLiteral(" and more"));
        QVERIFY(!note->isContentLoaded());
    }

    void renamingANoteNotOpenedKeepsItsText()
    {
        NotesTestEnvironment env(QStringLiteral("manager-rename-not-opened"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr note = listedLongNote(env, manager);
        QSignalSpy saved(note.get(), &Note::saved);
        // Saving a title writes the note's file, although its full text was never loaded. The body
        // therefore has to be carried over from the old file, or only the part kept for the list
        // would survive.
        note->updateTitle(QStringLiteral("Renamed"));
        QVERIFY(saved.wait(5000));
        const NoteStorage::LoadedNote stored = NoteStorage::loadNote(
            env.storage.readFileNamed(note->id() + QStringLiteral(".md")), env.scheduler.now());
        QCOMPARE(stored.data.title, QStringLiteral("Renamed"));
        QCOMPARE(stored.data.content, longBody());
    }

    void aNoteWhoseFileCannotBeReadWhenOpenedIsNeverWritten()
    {
        NotesTestEnvironment env(QStringLiteral("manager-damaged-when-opened"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const NotePtr note = listedLongNote(env, manager);
        // Another program leaves the file as bytes that are not UTF-8 text after the list was read.
        const QString fileName = note->id() + QStringLiteral(".md");
        const QByteArray foreign = env.readFile(fileName) + QByteArray("\xff\xfe broken");
        // Has to happen before the content is first asked for, since a text already in memory
        // would hide the damage.
        env.writeFile(fileName, foreign);
        QVERIFY(note->content().isEmpty());
        QVERIFY(note->isReadOnly());
        QSignalSpy failed(note.get(), &Note::saveFailed);
        // The note now shows an empty text, so saving either change would replace the foreign
        // bytes. Each of the two is refused with its own signal, hence the count of two below.
        note->updateContent(QStringLiteral("typed over"));
        note->updateTitle(QStringLiteral("Renamed"));
        env.settle();
        QCOMPARE(failed.size(), 2);
        QCOMPARE(env.readFile(fileName), foreign);
    }

    // A listed note whose first save fails still knows the file it was read from: the next save that goes
    // through moves it to its own file and removes the old one, so no second copy of it is listed later.
    void aFailedFirstSaveLeavesNoSecondNoteBehind()
    {
        NotesTestEnvironment env(QStringLiteral("manager-first-save-fails"));
        // The file has no header and is not named after the note's id, so the first successful
        // save has to move the note to another file.
        env.writeFile(QStringLiteral("groceries.md"), "Milk\nEggs and bread");
        NoteManager manager(env.storage, env.scheduler, nullptr);
        waitLoaded(manager);
        QCOMPARE(manager.notes().size(), 1);
        const NotePtr note = manager.notes().first();
        // Something stands where the note's own file goes, so its first save cannot be written.
        const QString own = note->id() + QStringLiteral(".md");
        // A folder with the file's name blocks the write, and removing it later clears the way for
        // the second save.
        QVERIFY(QDir().mkpath(env.path(own)));
        QSignalSpy failed(note.get(), &Note::saveFailed);
        note->updateTitle(QStringLiteral("Groceries"));
        QVERIFY(failed.wait(5000));
        QVERIFY(QDir(env.path(own)).removeRecursively());
        QSignalSpy saved(note.get(), &Note::saved);
        note->updateTitle(QStringLiteral("Shopping"));
        QVERIFY(saved.wait(5000));
        env.settle();
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files), QStringList{own});
        // Reads the folder afresh, so the checks see what a later start would list: one note with
        // the last title and the complete original text.
        const auto stored = env.storage.loadAllNotes(env.scheduler.now());
        QVERIFY(stored);
        QCOMPARE(stored->notes.size(), 1);
        QCOMPARE(stored->notes.first().data.title, QStringLiteral("Shopping"));
        QCOMPARE(stored->notes.first().data.content, QStringLiteral("Milk\nEggs and bread"));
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
        // The selected note is no longer listed, yet it stays selected as the same object.
        QCOMPARE(manager.selectedNote(), selected);
    }

    void createPutsTheNoteInFrontWithoutSelectingIt()
    {
        NotesTestEnvironment env(QStringLiteral("manager-create"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr created;
        // The callback fills a local captured by reference, so the test has to stay in this scope
        // until the answer has come.
        manager.createNote(QStringLiteral("New Note"), {}, [&](const NotePtr& note) { created = note; });
        QTRY_VERIFY(created);
        QCOMPARE(manager.notes().first(), created);
        QVERIFY(!manager.selectedNote());
        // The exact match is possible because the time comes from the environment's scheduler and
        // not from the running clock.
        QCOMPARE(created->createdAt(), env.scheduler.now());
        QVERIFY(QFile::exists(env.path(created->id() + QStringLiteral(".md"))));
    }

    void aFailedCreateIsReportedAndListsNothing()
    {
        NotesTestEnvironment env(QStringLiteral("manager-create-fails"));
        // The parent folder must exist before a file can be opened in the place of the notes
        // folder.
        QDir().mkpath(env.root + QStringLiteral("/data/Talvo"));
        QFile blocker(env.notesDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        NoteManager manager(env.storage, env.scheduler, nullptr);
        QSignalSpy failed(&manager, &NoteManager::createFailed);
        // A failed creation answers with a null note, so a separate flag is needed to tell that
        // answer from no answer yet.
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
        // The three chats cover a match by the id in the name, a match by the id in the system
        // message, and a context that names a different note and has to survive.
        const ChatPtr byName = addChat(folders, QStringLiteral("Chat: T (%1)").arg(note->id()));
        const ChatPtr byContext =
            addChat(folders, QStringLiteral("Other"), QStringLiteral("Note context: ") + note->id());
        const ChatPtr unrelated =
            addChat(folders, QStringLiteral("Unrelated"), QStringLiteral("Note context: X"));
        manager.deleteNote(note);
        // The selection and the list are checked without waiting, so both have to change within
        // the call; the chats may follow later.
        QVERIFY(!manager.selectedNote());
        QVERIFY(manager.notes().isEmpty());
        QTRY_VERIFY(byName->isDeleted());
        QVERIFY(byContext->isDeleted());
        QVERIFY(!unrelated->isDeleted());
        QVERIFY(!QFile::exists(env.path(note->id() + QStringLiteral(".md"))));
    }

    // The note's chats among the stored ones are found through the chats index's note links: deleting a
    // note neither reads every chat file nor makes every stored chat.
    void deletingANoteFindsItsStoredChatsThroughTheIndex()
    {
        NotesTestEnvironment env(QStringLiteral("manager-delete-stored-chats"));
        FolderManager folders;
        NoteManager manager(env.storage, env.scheduler, &folders);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), {}, [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QStringList others;
        // These thirty are newer than the two chats made below, so they fill the first page of
        // twenty and push those two beyond it.
        for (int i = 0; i < 30; ++i) {
            const ChatPtr other =
                Chat::create(QStringLiteral("Chat %1").arg(i), QStringLiteral("model"), {}, now.addSecs(i));
            QVERIFY(ChatStorage::saveChat(*other));
            others.append(other->id());
        }
        // The oldest, beyond the first page.
        const ChatPtr linked =
            Chat::create(QStringLiteral("Renamed"), QStringLiteral("model"), {}, now.addDays(-2), note->id());
        const ChatPtr named = Chat::create(QStringLiteral("Chat: T (%1)").arg(note->id()),
                                           QStringLiteral("model"), {}, now.addDays(-1));
        QVERIFY(ChatStorage::saveChat(*linked));
        QVERIFY(ChatStorage::saveChat(*named));
        QSignalSpy loaded(&folders, &FolderManager::localChatsLoaded);
        folders.start();
        QVERIFY(loaded.wait(10000));
        QCOMPARE(folders.storedChatsMade(), 20);

        manager.deleteNote(note);
        QTRY_VERIFY(!QFile::exists(*ChatStorage::chatFilePath(linked->id())));
        QVERIFY(!QFile::exists(*ChatStorage::chatFilePath(named->id())));
        for (const QString& id : std::as_const(others))
            QVERIFY(QFile::exists(*ChatStorage::chatFilePath(id)));
        // The twenty of the first page plus the two chats of the note. A higher count would mean
        // that unrelated stored chats were made just to be looked through.
        QCOMPARE(folders.storedChatsMade(), 22);
    }

    // A note whose file another program changed after the list read it is not deleted: it is put back,
    // shows the newer file, and the person is told to delete it again, which then removes it.
    void aNoteChangedByAnotherProgramIsShownNotDeleted()
    {
        NotesTestEnvironment env(QStringLiteral("manager-delete-changed"));
        writeNote(env, 1, QStringLiteral("A"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        waitLoaded(manager);
        const NotePtr note = manager.notes().first();
        const QString file = note->id() + QStringLiteral(".md");
        // Keeps the id but changes the title, the text and the update time, which moves from 08:01
        // to 08:02, as a save by another program would.
        const QByteArray theirs = NoteStorage::fileText({note->id(), QStringLiteral("A, renamed elsewhere"),
                                                         QStringLiteral("saved in another editor"),
                                                         note->createdAt(), note->updatedAt().addSecs(60)});
        env.writeFile(file, theirs);
        QSignalSpy failed(&manager, &NoteManager::deleteFailed);
        manager.deleteNote(note);
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.first().at(1).toString(), Note::changedBeforeDeleteMessage());
        QCOMPARE(env.readFile(file), theirs);
        QCOMPARE(manager.notes().size(), 1);
        QCOMPARE(manager.notes().first(), note);
        QCOMPARE(note->title(), QStringLiteral("A, renamed elsewhere"));
        QCOMPARE(note->content(), QStringLiteral("saved in another editor"));

        // The note has taken over the newer file by now, so the same request succeeds and adds no
        // second failure.
        manager.deleteNote(note);
        QTRY_VERIFY(!QFile::exists(env.path(file)));
        QVERIFY(manager.notes().isEmpty());
        QCOMPARE(failed.size(), 1);
    }

    void aFailedDeletePutsTheNoteBack()
    {
        NotesTestEnvironment env(QStringLiteral("manager-delete-fails"));
        writeNote(env, 1, QStringLiteral("A"));
        writeNote(env, 2, QStringLiteral("B"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        waitLoaded(manager);
        // B at 08:02 is listed before A at 08:01, so index 1 is the older note. Choosing the last
        // one lets the test see that it returns to its own place and not to the front.
        const NotePtr older = manager.notes().at(1);
        // The folder's place is taken away, so the removal cannot list or find the file.
        QVERIFY(QDir().rename(env.notesDir(), env.notesDir() + QStringLiteral(".moved")));
        QFile blocker(env.notesDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSignalSpy failed(&manager, &NoteManager::deleteFailed);
        manager.deleteNote(older);
        // The note leaves the list at once, before the disk has answered; the failure signal then
        // marks its return.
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
        // Checked once more at the end, so that a retry of the old deletion during the save would
        // be noticed.
        QCOMPARE(failed.size(), 1);
    }
};

// Supplies a main function with a core application only: the event loop that the waits need,
// without a display. The include after it is required because a class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(TestNoteManager)
#include "tst_note_manager.moc"
