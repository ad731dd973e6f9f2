/*
 * Runs notes, their storage and their manager against real files and checks what is left on disk:
 * bytes, names, modes, inodes, and the signals sent on the way. The usual path is to write a file
 * as some program would, load the folder, build a Note from the loaded record, edit it, let the
 * environment settle, then read the folder again. A Note built by hand needs the file name and
 * digest of its record before it is edited, because later saves and deletes are judged against
 * them. Tests that depend on timing hold the storage's writer busy with a removal that waits on a
 * promise, so that edits, deletes and outside changes meet in a chosen order.
 */
#include "FileAttributes.h"
#include "NotesTestEnvironment.h"
#include "SmallDisk.h"
#include "UnsafeEntry.h"
#include "notes/Note.h"
#include "notes/NoteManager.h"
#include "notes/NoteStorage.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <future>

#include <cstdio>
#include <sys/stat.h>

// Each test makes its own environment under its own name, so no test sees another's files.
// QCOMPARE and QVERIFY return from the test when they fail; whatever must be undone or released on
// that path is therefore held by a scope guard or a local object.
class TestNoteFiles : public QObject
{
    Q_OBJECT

private:
    // Kept as a plain character pointer so that it can be joined to QByteArray file text directly;
    // where a QString is needed it goes through fromLatin1. With ".md" added it is also the name
    // of the file that belongs to the note with this id.
    static constexpr auto kId = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    // Times on one fixed day in UTC, so that dates compare exactly whatever the machine's time
    // zone is. For example at(9, 30) is written as 2025-03-01T09:30:00Z.
    static QDateTime at(int hour, int minute)
    {
        return QDateTime(QDate(2025, 3, 1), QTime(hour, minute), Qt::UTC);
    }

    // Gives only the notes of a load; a load that fails comes back as an empty list, so a check
    // for a size above zero also covers the failure. Tests that look at the damaged or unreadable
    // entries, or that leave the text in the files, call loadAllNotes themselves. The scheduler's
    // time is passed in, which keeps dates made up for files without one predictable.
    QList<NoteStorage::LoadedNote> load(NotesTestEnvironment& env)
    {
        auto result = env.storage.loadAllNotes(env.scheduler.now());
        return result ? result->notes : QList<NoteStorage::LoadedNote>{};
    }

private Q_SLOTS:
    // Pins the bytes of a new, empty note: four keys in a fixed order, a blank line, the title as
    // a heading and another blank line after it, even though no text follows. Other tests build
    // their files with fileText, so a change of the layout shows here first.
    void newNoteFileHasTheExactLayout()
    {
        NotesTestEnvironment env(QStringLiteral("note-layout"));
        const NoteData data{QString::fromLatin1(kId), QStringLiteral("New Note"), {}, at(9, 30), at(9, 30)};
        QCOMPARE(NoteStorage::fileText(data),
                 QByteArray("---\nid: 3F2504E0-4F89-41D3-9A0C-0305E82C3301\ntitle: New Note\n"
                            "createdAt: 2025-03-01T09:30:00Z\nupdatedAt: 2025-03-01T09:30:00Z\n---\n\n"
                            "# New Note\n\n"));
    }

    void titlesAndBodiesRoundTrip_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::newRow("plain") << "Groceries"
                               << "- milk\n- eggs";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("colon and quotes") << "Re: \"the plan\": v2"
                                          << "a: b";
        // Both values look like front matter. The text even brings an id line of its own, which
        // must come back as text and must not replace the note's id.
        QTest::newRow("leading dashes") << "--- not front matter"
                                        << "---\nid: 00000000-0000-0000-0000-000000000000\n---";
        // The title holds a line feed, a carriage return with line feed and a Unicode line
        // separator, plus lines that would read as an id and as the end of the front matter if
        // they were written raw.
        QTest::newRow("line breaks in title") << "one\nid: X\n---\ntwo\r\nthree\u2028four"
                                              << "body";
        QTest::newRow("spaces at the ends") << "  T  "
                                            << "\n  Body\n## Sub\n";
        // The title ends in a backslash followed by the letter n, not in a line break. A reader
        // that undoes escapes without the writer having escaped the backslash would turn the two
        // into a break.
        QTest::newRow("backslashes") << "C:\\path\\n"
                                     << "\\n literal";
        // The text starts with the same heading the store puts above it. Reading may take off only
        // the one the store wrote; removing every matching heading would lose the person's own
        // line.
        QTest::newRow("heading-like content") << "T"
                                              << "# T\n\n# T again";
        QTest::newRow("unicode") << "Café ☕ 日本"
                                 << "emoji 🎉\u2029end";
    }
    // Saves a note, loads it and expects equal data, so whatever the writer escapes the reader
    // must undo. The closing check counts lines: the opening dashes are index 0, the four keys 1
    // to 4, so the closing dashes must be at index 5. A title that leaked one line break into the
    // file would push them to 6.
    void titlesAndBodiesRoundTrip()
    {
        QFETCH(QString, title);
        QFETCH(QString, content);
        NotesTestEnvironment env(QStringLiteral("note-roundtrip"));
        Note note(env.storage, title, content, at(9, 0), at(9, 30));
        note.save();
        env.settle();
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0].data, note.data());
        QCOMPARE(loaded[0].fileName, note.id() + QStringLiteral(".md"));
        // The front matter stays four lines whatever the title holds.
        QCOMPARE(env.readFile(note.id() + QStringLiteral(".md")).split('\n').value(5), QByteArray("---"));
    }

    // A file with Windows line ends is read with single line feeds, so the editor sees one break
    // where the file has two bytes, and the last break of the text is kept. The blank line and the
    // heading before the text belong to the layout and are not part of the content.
    void crlfFilesReadAsOneBreak()
    {
        NotesTestEnvironment env(QStringLiteral("note-crlf"));
        env.writeFile(QStringLiteral("win.md"),
                      QByteArray("---\r\nid: ") + kId +
                          "\r\ntitle: Windows\r\nupdatedAt: 2025-03-01T08:00:00+01:00\r\n---\r\n\r\n"
                          "# Windows\r\n\r\nline one\r\nline two\r\n");
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0].data.id, QString::fromLatin1(kId));
        QCOMPARE(loaded[0].data.title, QStringLiteral("Windows"));
        QCOMPARE(loaded[0].data.content, QStringLiteral("line one\nline two\n"));
        // The file says 08:00 at an offset of one hour east, which is 07:00 in UTC.
        QCOMPARE(loaded[0].data.updatedAt, at(7, 0));
    }

    // Pairs the date text in a file with the moment it must be read as. The two rows without a
    // usable date expect 09:30, the moment at which the scheduler's clock stands when the folder
    // is loaded, so a bad date becomes the load time instead of failing the note.
    void datesAreStrictWhenWrittenAndLenientWhenRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime now(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
        QTest::newRow("Z") << "2025-01-02T03:04:05Z" << QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
        // An offset of minus two hours means the clock is behind UTC, so 03:04:05 there is
        // 05:04:05 in UTC.
        QTest::newRow("offset") << "2025-01-02T03:04:05-02:00"
                                << QDateTime(QDate(2025, 1, 2), QTime(5, 4, 5), Qt::UTC);
        QTest::newRow("fraction") << "2025-01-02T03:04:05.500Z"
                                  << QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 500), Qt::UTC);
        QTest::newRow("garbage") << "yesterday" << now;
        QTest::newRow("missing") << "" << now;
    }
    void datesAreStrictWhenWrittenAndLenientWhenRead()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        NotesTestEnvironment env(QStringLiteral("note-dates"));
        env.writeFile(QStringLiteral("d.md"), "---\ntitle: D\nupdatedAt: " + text.toUtf8() + "\n---\n\nx");
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0].data.updatedAt, expected);
        // Writing goes through UTC whatever zone the date carries: here the same moment is given
        // in a zone 3600 seconds east, and the text must still end in Z and not in an offset.
        QCOMPARE(BaseNoteStorage::formatDate(expected.toTimeZone(QTimeZone(3600))).right(1),
                 QStringLiteral("Z"));
    }

    // The first load runs before anything has been written, so it proves two things: a folder that
    // is not there is an empty list, and listing does not make the folder. Of the three files
    // written later, one counts; the upper-case ending is not taken as a note.
    void onlyMdFilesCountAndAMissingFolderIsNotCreated()
    {
        NotesTestEnvironment env(QStringLiteral("note-listing"));
        QVERIFY(load(env).isEmpty());
        QVERIFY(!QDir(env.notesDir()).exists());
        env.writeFile(QStringLiteral("a.MD"), "x");
        env.writeFile(QStringLiteral("a.txt"), "x");
        env.writeFile(QStringLiteral("b.md"), "x");
        QCOMPARE(load(env).size(), 1);
    }

    // Links out of the folder, pipes and devices are reported and never read, so none can hang the list.
    void onlyRegularFilesAreRead()
    {
        NotesTestEnvironment env(QStringLiteral("note-hostile"));
        env.writeFile(QStringLiteral("good.md"), "# Good\n\ntext");
        const QString dir = env.notesDir();
        // The device never reaches an end, so reading it through the link would not finish. The
        // good file is written before this, since the link needs the folder to exist.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dir + QStringLiteral("/zero.md")));
        // Opening a pipe for reading normally blocks until something opens it for writing, and
        // nothing here does. A store that opened it like a file would hang this test.
        QCOMPARE(::mkfifo(QFile::encodeName(dir + QStringLiteral("/pipe.md")).constData(), 0600), 0);
        auto result = env.storage.loadAllNotes(env.scheduler.now());
        QVERIFY(result);
        QCOMPARE(result->notes.size(), 1);
        // The link and the pipe are counted as unreadable, not as damaged: damaged is for a file
        // whose bytes were read but are not proper text, and such a file is still listed as a
        // note.
        QCOMPARE(result->unreadable.size(), 2);
        QVERIFY(result->damaged.isEmpty());
    }

    // A file that is not UTF-8 text is listed as far as it reads, reported, and never written: not under
    // another name, and not under its own, which is what every file the store writes is called.
    void aDamagedFileIsListedReportedAndNeverWritten_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("a name of its own") << "broken.md";
        QTest::newRow("the note's own file") << QString::fromLatin1(kId) + QStringLiteral(".md");
    }
    void aDamagedFileIsListedReportedAndNeverWritten()
    {
        QFETCH(QString, fileName);
        NotesTestEnvironment env(QStringLiteral("note-damaged"));
        // The byte after "caf" starts a longer UTF-8 sequence, but a space follows it, so the file
        // is not valid UTF-8. The front matter and heading before it are sound, which is why the
        // title can still be read.
        const QByteArray damaged =
            QByteArray("---\nid: ") + kId + "\ntitle: Broken\n---\n\n# Broken\n\ncaf\xe9 text";
        env.writeFile(fileName, damaged);
        auto result = env.storage.loadAllNotes(env.scheduler.now());
        QVERIFY(result);
        QCOMPARE(result->notes.size(), 1);
        QVERIFY(result->notes[0].damaged);
        QCOMPARE(result->notes[0].data.title, QStringLiteral("Broken"));
        QCOMPARE(result->damaged.size(), 1);
        QVERIFY(result->unreadable.isEmpty());
        Note note(env.storage, Note::fromStorage, result->notes[0].data);
        note.setLastSavedFilename(result->notes[0].fileName);
        note.setReadDigest(result->notes[0].digest);
        // The note does not learn from its record that the file was damaged; whoever builds it has
        // to pass that on. From here on it must refuse every change.
        note.setReadOnly(true);
        QSignalSpy failed(&note, &Note::saveFailed);
        note.updateContent(note.content() + QStringLiteral(" more"));
        note.updateTitle(QStringLiteral("Renamed"));
        note.save();
        env.settle();
        // One failure for each request: the content, the title and the plain save. None may be
        // swallowed, as the person would otherwise believe the change was kept.
        QCOMPARE(failed.size(), 3);
        // A refused edit leaves the note in memory as it was too, so what is shown stays in step
        // with the file.
        QCOMPARE(note.title(), QStringLiteral("Broken"));
        QVERIFY(!note.content().endsWith(QStringLiteral(" more")));
        QCOMPARE(env.readFile(fileName), damaged);
        // Comparing the whole listing, and not just the one file, catches a save that went to a
        // second file while the damaged one stayed intact.
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files), QStringList{fileName});
    }

    // A copy of a note file (a file manager's or a sync tool's) holds the note's id. The file named after the
    // id is that note, whichever name comes first in the folder; the copy gets an id of its own, and neither
    // note's saves touch the other's file.
    void aCopyOfANoteFileNeverTakesTheOriginalsPlace_data()
    {
        // The two names fall on either side of the original in name order: a space sorts before
        // the dot in front of "md", and "zz" sorts after a digit. Whichever file is met first, the
        // result has to be the same.
        QTest::addColumn<QString>("copyName");
        QTest::newRow("listed before the original")
            << QString::fromLatin1(kId) + QStringLiteral(" (copy).md");
        QTest::newRow("listed after the original") << QStringLiteral("zz-copy.md");
    }
    void aCopyOfANoteFileNeverTakesTheOriginalsPlace()
    {
        QFETCH(QString, copyName);
        NotesTestEnvironment env(QStringLiteral("note-copies"));
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        // Both files get the same id, title and dates, so only the file name can tell the original
        // from the copy.
        const QDateTime date = at(8, 0);
        env.writeFile(own, NoteStorage::fileText({QString::fromLatin1(kId), QStringLiteral("T"),
                                                  QStringLiteral("original text"), date, date}));
        env.writeFile(copyName, NoteStorage::fileText({QString::fromLatin1(kId), QStringLiteral("T"),
                                                       QStringLiteral("copy text"), date, date}));
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 2);
        std::vector<std::unique_ptr<Note>> notes;
        for (const NoteStorage::LoadedNote& file : loaded) {
            notes.push_back(std::make_unique<Note>(env.storage, Note::fromStorage, file.data));
            notes.back()->setLastSavedFilename(file.fileName);
            notes.back()->setReadDigest(file.digest);
        }
        // The load order differs between the rows, so the notes are picked by file name. The notes
        // are held by pointer because the references must stay good and a Note is built in place.
        Note& original = *notes[loaded[0].fileName == own ? 0 : 1];
        Note& copy = *notes[loaded[0].fileName == own ? 1 : 0];
        QCOMPARE(original.id(), QString::fromLatin1(kId));
        QCOMPARE(original.content(), QStringLiteral("original text"));
        QVERIFY(copy.id() != original.id());

        // The copy's first edit moves it from the copied name to a file named after its new id.
        // The original is untouched by this, and the number of notes stays two.
        copy.updateContent(QStringLiteral("copy text edited"));
        env.settle();
        QCOMPARE(load(env).size(), 2);
        QVERIFY(env.readFile(own).endsWith("original text"));
        QVERIFY(!QFile::exists(env.path(copyName)));
        QVERIFY(env.readFile(copy.id() + QStringLiteral(".md")).endsWith("copy text edited"));

        // Now the other direction: the original still writes to the file named after its id, and
        // the copy's new file keeps its edit.
        original.updateContent(QStringLiteral("original text edited"));
        env.settle();
        QVERIFY(env.readFile(own).endsWith("original text edited"));
        QVERIFY(env.readFile(copy.id() + QStringLiteral(".md")).endsWith("copy text edited"));
    }

    // A delete that fails leaves the note alive: its edits are written again, the one the delete held back
    // included.
    void aNoteWhoseDeleteFailedIsSavedAgain_data()
    {
        QTest::addColumn<bool>("editWaiting");
        QTest::addColumn<bool>("editWhileRemoving");
        QTest::newRow("edited after the failure") << false << false;
        QTest::newRow("an edit waiting when the delete was asked") << true << false;
        QTest::newRow("an edit asked while the delete waits") << false << true;
        QTest::newRow("edits before and while the delete waits") << true << true;
    }
    // Lines up an optional edit, a delete that fails and an optional second edit behind a blocked
    // writer, then lets them run. Afterwards the file must hold the newest edit asked so far, and
    // a further edit must be saved as if no delete had been asked. No save failure may be reported
    // on the way, since only the delete failed.
    void aNoteWhoseDeleteFailedIsSavedAgain()
    {
        QFETCH(bool, editWaiting);
        QFETCH(bool, editWhileRemoving);
        NotesTestEnvironment env(QStringLiteral("note-delete-fails"));
        Note note(env.storage, QStringLiteral("T"), QStringLiteral("before"), at(9, 0), at(9, 0));
        note.save();
        env.settle();
        const QString file = note.id() + QStringLiteral(".md");

        // The writer is held busy, so an edit can wait in its line while the delete is asked for.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // A removal for a fresh id, whose work is only to wait, occupies the writer. It touches no
        // file. The lambda keeps its own copy of the shared future, and the writer runs it on
        // another thread, or the wait would stop this test for good.
        env.storage.writer().remove(BaseNoteStorage::newNoteId(), [released] {
            released.wait();
            return Result<void>{};
        });
        // The spies are made after the first save has settled, so that save is not counted below.
        QSignalSpy saved(&note, &Note::saved);
        QSignalSpy failed(&note, &Note::saveFailed);
        if (editWaiting)
            note.updateContent(QStringLiteral("typed before the delete"));
        Result<void> removal;
        // Asks the writer directly for the note's removal with work that just returns an error.
        // This gives a failed delete without having to make the file system fail, and the note's
        // file is never touched by it.
        env.storage.writer().remove(
            note.id(),
            [] {
                return Result<void>(
                    makeNoteStorageError(NoteStorageError::removeFailed, QStringLiteral("x")));
            },
            [&](const Result<void>& r) { removal = r; });
        if (editWhileRemoving)
            note.updateContent(QStringLiteral("typed while the delete waited"));
        release.set_value();
        env.settle();
        // The result starts as a success, so this also shows that the callback ran and brought the
        // error.
        QVERIFY(!removal);
        if (editWhileRemoving)
            QVERIFY(env.readFile(file).endsWith("typed while the delete waited"));
        else if (editWaiting)
            QVERIFY(env.readFile(file).endsWith("typed before the delete"));
        else
            QVERIFY(env.readFile(file).endsWith("before"));

        note.updateContent(QStringLiteral("after"));
        env.settle();
        QVERIFY(env.readFile(file).endsWith("after"));
        QCOMPARE(failed.size(), 0);
        // One save for the last edit and one for each edit that was held back. With an edit before
        // and an edit during the delete that is 1 + 1 + 1 = 3: the two are saved separately, not
        // merged into one.
        QCOMPARE(saved.size(), 1 + int(editWaiting) + int(editWhileRemoving));
    }

    // A file without front matter or a top heading gets a placeholder title, and its text is taken
    // whole; the second-level heading in it is not mistaken for the title. Listing alone leaves
    // the file under its old name. Only the first edit moves it to the name made from the new id,
    // and the old name then has to be gone, or the note would be listed twice.
    void aForeignFileMovesToItsIdOnFirstSaveAndKeepsItsText()
    {
        NotesTestEnvironment env(QStringLiteral("note-foreign"));
        env.writeFile(QStringLiteral("foo.md"), "Intro\n\n## Sub\ntext");
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0].data.title, QStringLiteral("Untitled Note"));
        QCOMPARE(loaded[0].data.content, QStringLiteral("Intro\n\n## Sub\ntext"));
        QVERIFY(QFile::exists(env.path(QStringLiteral("foo.md"))));
        Note note(env.storage, Note::fromStorage, loaded[0].data);
        note.setLastSavedFilename(loaded[0].fileName);
        note.setReadDigest(loaded[0].digest);
        note.updateContent(note.content() + QStringLiteral("!"));
        env.settle();
        QVERIFY(!QFile::exists(env.path(QStringLiteral("foo.md"))));
        QCOMPARE(load(env)[0].data.content, QStringLiteral("Intro\n\n## Sub\ntext!"));
    }

    // A link in the notes folder (the person's "latest.md") leads to a note file: an edit of that note, or
    // of the note listed through the link, leaves the link leading to a file that holds the note, and the
    // note listed through it; the edit is in some file of the folder.
    void aLinkToANoteFileStillLeadsToTheNoteAfterAnEdit_data()
    {
        QTest::addColumn<QString>("edited");
        QTest::newRow("the note of the file") << QStringLiteral("journal.md");
        QTest::newRow("the note listed through the link") << QStringLiteral("latest.md");
    }
    void aLinkToANoteFileStillLeadsToTheNoteAfterAnEdit()
    {
        QFETCH(QString, edited);
        NotesTestEnvironment env(QStringLiteral("note-link"));
        env.writeFile(QStringLiteral("journal.md"), "Monday\n");
        // The link's target is a bare name, so it is resolved from the notes folder itself. A link
        // that stays inside the folder is listed as a note of its own, unlike one that leads out
        // of it, so the load gives two notes.
        QVERIFY(QFile::link(QStringLiteral("journal.md"), env.path(QStringLiteral("latest.md"))));
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 2);
        const auto listed =
            std::find_if(loaded.cbegin(), loaded.cend(),
                         [&](const NoteStorage::LoadedNote& n) { return n.fileName == edited; });
        QVERIFY(listed != loaded.cend());
        Note note(env.storage, Note::fromStorage, listed->data);
        note.setLastSavedFilename(listed->fileName);
        note.setReadDigest(listed->digest);
        QSignalSpy failed(&note, &Note::saveFailed);
        note.updateContent(QStringLiteral("Monday\nTuesday\n"));
        env.settle();
        QCOMPARE(failed.size(), 0);

        // The three checks differ: the entry is still a link and was not replaced by a plain file,
        // it still names the same target, and that target exists. QFileInfo follows a link when
        // asked whether it exists, so a dangling one fails the last check.
        const QFileInfo link(env.path(QStringLiteral("latest.md")));
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), QFileInfo(env.path(QStringLiteral("journal.md"))).absoluteFilePath());
        QVERIFY(link.exists());
        const auto again = load(env);
        QVERIFY(std::any_of(again.cbegin(), again.cend(),
                            [](const NoteStorage::LoadedNote& n) { return n.fileName == u"latest.md"; }));
        // When the note listed through the link is edited, its text may end up in a file other
        // than the link's target. The check therefore asks only that some listed note holds the
        // edit.
        QVERIFY(std::any_of(again.cbegin(), again.cend(), [](const NoteStorage::LoadedNote& n) {
            return n.data.content == u"Monday\nTuesday\n";
        }));
        // The note the person edited goes on in the file it was written to.
        if (edited == u"journal.md") {
            QCOMPARE(note.lastSavedFilename(), QStringLiteral("journal.md"));
            QVERIFY(env.readFile(QStringLiteral("latest.md")).endsWith("Monday\nTuesday\n"));
        }
    }

    // A note of a file the person or another program wrote, changed here: its file keeps every byte but the
    // note's text and the store's own keys (the id goes in), its mode and a file manager's tags, also where
    // the note moves to a file named after its id. Lines of the text that stay keep their line ends; a line
    // written here ends as the line it replaces or the one before it. In `after`, "<ID>" and "<NOW>" stand
    // for the note's id and the change time.
    void anEditChangesOnlyTheNotesTextAndAddsItsId_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("title"); // given here; empty: unchanged
        QTest::addColumn<QString>("content");
        QTest::addColumn<QByteArray>("after");
        // The id goes in as the first key; the other program's keys keep their order and form,
        // including the list spread over two lines. No dates and no heading are added, because the
        // file had none of the store's.
        QTest::newRow("another program's front matter")
            << "trip.md"
            << QByteArray(
                   "---\ntitle: Trip to Rome\ntags:\n  - travel\naliases: [Rome]\ncreated: 2024-05-01\n"
                   "---\nDay 1: the Forum.\n")
            << ""
            << "Day 1: the Forum.\nDay 2: the Pantheon.\n"
            << QByteArray("---\nid: <ID>\ntitle: Trip to Rome\ntags:\n  - travel\naliases: [Rome]\n"
                          "created: 2024-05-01\n---\nDay 1: the Forum.\nDay 2: the Pantheon.\n");
        // The byte-order mark has to stay the first three bytes, so the new front matter goes
        // behind it and not before. Its lines end in CRLF like the rest of the file, and so does
        // the added line.
        QTest::newRow("CRLF with a byte-order mark")
            << "milk.md" << QByteArray("\xEF\xBB\xBFmilk\r\n- eggs\r\n") << ""
            << "milk\n- eggs\n- bread\n"
            << QByteArray("\xEF\xBB\xBF---\r\nid: <ID>\r\n---\r\nmilk\r\n- eggs\r\n- bread\r\n");
        // The block between the two rules looks like front matter but is the person's text. A new
        // front matter with just the id is put above it, and the first rule stays as the first
        // line of the content.
        QTest::newRow("a rule, dated lines, a rule")
            << "journal.md" << QByteArray("---\n2024-05-01: ran 5 km\n---\n2024-05-03: swim\n") << ""
            << "---\n2024-05-01: ran 5 km\n---\n2024-05-03: swim\n2024-05-04: bike\n"
            << QByteArray("---\nid: <ID>\n---\n---\n2024-05-01: ran 5 km\n---\n2024-05-03: swim\n"
                          "2024-05-04: bike\n");
        // The given title goes into the front matter only. Putting a heading above the text would
        // change what the person wrote, since their file never had one.
        QTest::newRow("a title given here, no heading put in")
            << "plain.md" << QByteArray("just text") << "Plans"
            << "just text" << QByteArray("---\nid: <ID>\ntitle: Plans\n---\njust text");
        // The file has the store's own layout, so the new title changes both the key and the
        // heading, and the change time is brought up to date. The creation date and the foreign
        // key after it stay byte for byte.
        QTest::newRow("the store's own file with a key of another program, CRLF")
            << QString::fromLatin1(kId) + QStringLiteral(".md")
            << QByteArray("---\r\nid: ") + kId +
                   "\r\ntitle: T\r\ncreatedAt: 2025-03-01T08:00:00Z\r\nupdatedAt: 2025-03-01T08:00:00Z\r\n"
                   "sync: 7\r\n---\r\n\r\n# T\r\n\r\nold"
            << "U"
            << "new\nline"
            << QByteArray("---\r\nid: <ID>\r\ntitle: U\r\ncreatedAt: 2025-03-01T08:00:00Z\r\n"
                          "updatedAt: <NOW>\r\nsync: 7\r\n---\r\n\r\n# U\r\n\r\nnew\r\nline");
        // The added line follows "four", which ends in a plain line feed, so it gets the same,
        // although other lines use CRLF. The new front matter takes CRLF, as the file's first line
        // does.
        QTest::newRow("mixed line ends, a line added")
            << "mixed.md" << QByteArray("one\r\ntwo\nthree\r\nfour\n") << ""
            << "one\ntwo\nthree\nfour\nfive\n"
            << QByteArray("---\r\nid: <ID>\r\n---\r\none\r\ntwo\nthree\r\nfour\nfive\n");
        // Traced line by line: "B" replaces "b" and keeps its line feed, "new" has no line to
        // replace and takes the CRLF of "c" before it, and "E" replaces "e" and keeps its CRLF.
        // The unchanged lines keep whatever end they had.
        QTest::newRow("mixed line ends, lines changed and added between")
            << "mixed.md" << QByteArray("a\r\nb\nc\r\nd\ne\r\n") << ""
            << "a\nB\nc\nnew\nd\nE\n"
            << QByteArray("---\r\nid: <ID>\r\n---\r\na\r\nB\nc\r\nnew\r\nd\nE\r\n");
    }
    void anEditChangesOnlyTheNotesTextAndAddsItsId()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, before);
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(QByteArray, after);
        NotesTestEnvironment env(QStringLiteral("note-edit-persons-file"));
        // As the application makes its new files: the person's mode must come from their file.
        const mode_t umask = ::umask(077);
        // The mask belongs to the whole process, so it is put back even when a check returns
        // early; the tests that follow would otherwise make their files with it.
        const auto restore = qScopeGuard([umask] { ::umask(umask); });
        env.writeFile(fileName, before);
        QCOMPARE(::chmod(QFile::encodeName(env.path(fileName)).constData(), 0644), 0);
        // Not every file system stores extended attributes. Where setting one is refused as
        // unsupported, the test goes on and leaves out the tag check at the end; a different error
        // fails it.
        const bool tagged = FileAttributes::set(env.path(fileName), FileAttributes::tags, "travel,2024");
        QVERIFY(tagged || errno == ENOTSUP);
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 1);
        Note note(env.storage, Note::fromStorage, loaded[0].data);
        note.setLastSavedFilename(loaded[0].fileName);
        note.setReadDigest(loaded[0].digest);
        // The note takes its change time from the scheduler. The clock is moved on before the
        // edit, so a new change time differs from the time of the load and can be filled in for
        // the placeholder below.
        note.setClock(&env.scheduler);
        env.scheduler.advance(60);
        QSignalSpy failed(&note, &Note::saveFailed);
        if (!title.isEmpty())
            note.updateTitle(title);
        note.updateContent(content);
        env.settle();
        QCOMPARE(failed.size(), 0);
        const QString written = note.id() + QStringLiteral(".md");
        // Where the file had another name, it has to be gone by now; the note lives in the file
        // named after its id and nothing else is left beside it.
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files), QStringList{written});
        after.replace("<ID>", note.id().toLatin1());
        after.replace("<NOW>", BaseNoteStorage::formatDate(env.scheduler.now()).toLatin1());
        QCOMPARE(env.readFile(written), after);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(env.path(written)).constData(), &info), 0);
        // The mask takes off the file type bits that st_mode also carries, leaving the
        // permissions. With the process mask at 077 a newly made file could not have 0644 by
        // itself, so the mode must have been carried over.
        QCOMPARE(info.st_mode & 07777, mode_t(0644));
        if (tagged)
            QCOMPARE(FileAttributes::get(env.path(written), FileAttributes::tags), QByteArray("travel,2024"));
        // Reading the result back shows that the kept bytes still mean the same note: an id line
        // put in the wrong place, or a rule taken for front matter, would change the title or the
        // content here.
        const auto again = load(env);
        QCOMPARE(again.size(), 1);
        QCOMPARE(again[0].data.id, note.id());
        QCOMPARE(again[0].data.title, note.title());
        QCOMPARE(again[0].data.content, content);
    }

    // Another program (an editor, a sync tool) saved the note's file while the note was open here, whether
    // before the save was asked or while it waited in the writer's line: that file keeps its bytes, and what
    // was typed here goes beside it as a new note (its own id and file, the title saying so). Saves of the
    // same typing turned away one after the other end in that one kept note; the note itself takes the
    // newer file, and what is typed on it next is written from it.
    void aFileChangedByAnotherProgramIsKeptBesideTheEdit_data()
    {
        QTest::addColumn<bool>("whileTheSaveWaits");
        QTest::addColumn<int>("savesTurnedAway");
        // The second value is how many saves meet the other program's file before the note has
        // heard of the first refusal.
        QTest::newRow("changed before the save") << false << 1;
        QTest::newRow("changed while the save waits") << true << 1;
        QTest::newRow("changed while two saves wait") << true << 2;
    }
    // Puts another program's version of the file in the way of one or two saves and checks all
    // three outcomes: their bytes stay, the typed text is in one extra note, and the open note
    // shows their version. The order of steps is set by two blocking removals in the writer's
    // line, the first before the first save and the second right behind it.
    void aFileChangedByAnotherProgramIsKeptBesideTheEdit()
    {
        QFETCH(bool, whileTheSaveWaits);
        QFETCH(int, savesTurnedAway);
        NotesTestEnvironment env(QStringLiteral("note-changed-on-disk"));
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        env.writeFile(own, NoteStorage::fileText({QString::fromLatin1(kId), QStringLiteral("T"),
                                                  QStringLiteral("first line"), at(8, 0), at(8, 0)}));
        const auto loaded = load(env);
        Note note(env.storage, Note::fromStorage, loaded[0].data);
        note.setLastSavedFilename(loaded[0].fileName);
        note.setReadDigest(loaded[0].digest);
        note.setClock(&env.scheduler);
        // Read before the conflict, because the note draws a new one once this has been used; the
        // file of the kept note is named after it.
        const QString keptId = note.keptId();
        QSignalSpy kept(&note, &Note::keptAsNewNote);
        QSignalSpy failed(&note, &Note::saveFailed);
        // Their version has the same id and file name but a different title, text and change time,
        // so each of these can be seen arriving in the note later.
        const QByteArray theirs = NoteStorage::fileText(
            {QString::fromLatin1(kId), QStringLiteral("Their title"),
             QStringLiteral("first line\nsaved in another editor"), at(8, 0), at(8, 5)});
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // If a check returns early, the writer would wait for ever on the promise, so the guard
        // releases it. It is dismissed before the promise is set by hand, since setting a promise
        // twice throws.
        auto releaseOnce = qScopeGuard([&release] { release.set_value(); });
        QString typed = QStringLiteral("first line\ntyped here");
        if (whileTheSaveWaits) {
            // With the writer held, the edit below stays in its line while their version is
            // written. The save then starts with a file that was still the expected one when it
            // was asked for.
            env.storage.writer().remove(BaseNoteStorage::newNoteId(), [released] {
                released.wait();
                return Result<void>{};
            });
            note.updateContent(typed);
            env.writeFile(own, theirs);
        } else {
            env.writeFile(own, theirs);
            note.updateContent(typed);
        }
        // The next save is asked once the first was turned away, before the note hears of it.
        std::promise<void> reached;
        std::promise<void> second;
        std::shared_future<void> secondReleased = second.get_future().share();
        auto releaseSecond = qScopeGuard([&second] { second.set_value(); });
        // Queued behind the first save, this removal tells the test when that save is done and
        // then holds the writer again. The guard above releases it should a check fail first.
        if (savesTurnedAway == 2)
            env.storage.writer().remove(BaseNoteStorage::newNoteId(), [&reached, secondReleased] {
                reached.set_value();
                secondReleased.wait();
                return Result<void>{};
            });
        releaseOnce.dismiss();
        release.set_value();
        if (savesTurnedAway == 2) {
            // Once this returns, the first save has been turned away, but this thread has not gone
            // back to its event loop, so the note still believes in its old version when the
            // longer text is typed.
            reached.get_future().wait();
            env.scheduler.advance(60);
            typed += QStringLiteral(" and more");
            note.updateContent(typed);
        }
        // Taken after the possible clock step: the title of the kept note carries the time of the
        // last typing, not of the first save that was refused.
        const QDateTime typedAt = env.scheduler.now();
        releaseSecond.dismiss();
        second.set_value();
        env.settle();
        QCOMPARE(env.readFile(own), theirs);
        QCOMPARE(failed.size(), 0);
        // There is one signal for each refused save, yet they all lead to the same file. With two
        // refusals the second writes the longer text over the first in the kept note.
        QCOMPARE(kept.size(), savesTurnedAway);
        const QString keptFile = keptId + QStringLiteral(".md");
        QCOMPARE(kept.last().at(2).toString(), keptFile);
        QStringList both{own, keptFile};
        both.sort();
        // Hidden files are listed as well, so a temporary file left behind by a refused save would
        // show up as a third name.
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name), both);
        const auto keptNote = env.storage.readNote(keptFile);
        QVERIFY(keptNote);
        QCOMPARE(keptNote->data.id, keptId);
        QCOMPARE(keptNote->data.content, typed);
        QCOMPARE(keptNote->data.title, Note::keptTitle(QStringLiteral("T"), typedAt));
        QVERIFY(keptNote->data.title.startsWith(QStringLiteral("T (edited in Talvo) 2025-03-01 ")));
        // The signal's record must equal what is on disk, so a listener can list the new note
        // without reading the file again.
        QCOMPARE(kept.last().at(1).value<NoteData>(), keptNote->data);
        QCOMPARE(note.title(), QStringLiteral("Their title"));
        QCOMPARE(note.content(), QStringLiteral("first line\nsaved in another editor"));
        // A fresh id stands ready for the next conflict; keeping the old one would write a later
        // conflict over the note kept now.
        QVERIFY(note.keptId() != keptId);

        // The note has taken over their version, digest included, so typing on it is an ordinary
        // save: it goes into the own file on top of their text, and neither a new kept note nor a
        // change to the earlier one follows.
        note.updateContent(note.content() + QStringLiteral("\nthen typed here"));
        env.settle();
        QVERIFY(env.readFile(own).endsWith(
            "# Their title\n\nfirst line\nsaved in another editor\nthen typed here"));
        QCOMPARE(kept.size(), savesTurnedAway);
        QCOMPARE(env.storage.readNote(keptFile)->data.content, typed);
    }

    // Another program (an editor, a sync tool) saved the note's file after it was listed here, or after it
    // was last saved here (putting back the version listed before that save, too): deleting the note removes
    // nothing, and the file keeps its bytes and mode; a file that can no longer be read is not taken for gone
    // either. A file holding what the note shows or a save of Talvo's is removed, and so is the newer file
    // once it is listed.
    void aFileChangedByAnotherProgramIsNeverDeleted_data()
    {
        // A refusal of 0 means the delete has to go through; other values are the error code
        // expected. The change is made after the optional save, so it is always the newest thing
        // that happened to the file.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("savedHere");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("refusal");
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        QTest::newRow("as listed") << own << false << QString() << 0;
        QTest::newRow("as saved here") << own << true << QString() << 0;
        QTest::newRow("changed after listing")
            << own << false << QStringLiteral("text") << int(NoteStorageError::changedOnDisk);
        QTest::newRow("changed after a save here")
            << own << true << QStringLiteral("text") << int(NoteStorageError::changedOnDisk);
        // The note did come from these bytes once, but the last thing written was its own save.
        // Putting the old version back is therefore someone else's act, and the delete must not
        // undo it.
        QTest::newRow("the listed version put back after a save here")
            << own << true << QStringLiteral("listed") << int(NoteStorageError::changedOnDisk);
        QTest::newRow("a file of another name, changed")
            << QStringLiteral("journal.md") << false << QStringLiteral("text")
            << int(NoteStorageError::changedOnDisk);
        QTest::newRow("replaced by a link out of the folder")
            << own << false << QStringLiteral("link") << int(NoteStorageError::readFailed);
    }
    // Makes a note from a listed file, optionally saves it, lets another program act, then
    // deletes. A delete that is refused must leave bytes, mode and inode alone. After a fresh
    // listing the same file can be deleted, which shows that the refusal came from the note's
    // outdated knowledge and not from the file.
    void aFileChangedByAnotherProgramIsNeverDeleted()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, savedHere);
        QFETCH(QString, change);
        QFETCH(int, refusal);
        NotesTestEnvironment env(QStringLiteral("note-delete-changed"));
        const QByteArray listed = "Groceries\r\n- milk\r\n";
        env.writeFile(fileName, listed);
        auto loaded = load(env);
        QCOMPARE(loaded.size(), 1);
        Note note(env.storage, Note::fromStorage, loaded[0].data);
        note.setLastSavedFilename(loaded[0].fileName);
        note.setReadDigest(loaded[0].digest);
        if (savedHere) {
            note.updateContent(QStringLiteral("Groceries\n- milk\n- eggs"));
            env.settle();
        }
        // The name is asked from the note, as a save may have moved a foreign file to the one
        // named after the note's id.
        const QString changed = *note.lastSavedFilename();
        QByteArray theirs = env.readFile(changed);
        if (change == u"text") {
            theirs += "- bread, added in another editor\n";
            env.writeFile(changed, theirs);
            // A mode other than the default makes the later comparison worth something: a file
            // that was taken away and put back with fresh permissions would differ.
            QCOMPARE(::chmod(QFile::encodeName(env.path(changed)).constData(), 0640), 0);
        } else if (change == u"listed") {
            theirs = listed;
            env.writeFile(changed, theirs);
        } else if (change == u"link") {
            // The file is moved out and a link to it put in its place, so the bytes reached
            // through the name are exactly those listed. Only the kind of entry has changed, and
            // that alone has to stop the delete.
            const QString outside = env.root + QStringLiteral("/outside.md");
            QVERIFY(QFile::rename(env.path(changed), outside));
            QVERIFY(QFile::link(outside, env.path(changed)));
        }
        struct stat before
        {
        };
        QCOMPARE(::stat(QFile::encodeName(env.path(changed)).constData(), &before), 0);

        // Starts as an error with code 0, so neither branch can pass without the callback: the
        // first needs a success, and the second needs a code that is not 0.
        Result<void> result = makeError({}, 0, {});
        env.storage.deleteNote(note, this, [&](const Result<void>& r) { result = r; });
        env.settle();
        if (refusal == 0) {
            QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
            // Hidden and system entries are included, so that a temporary file or a broken link
            // left in the folder would be noticed.
            QVERIFY(QDir(env.notesDir()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
            return;
        }
        QVERIFY(!result);
        QCOMPARE(result.error().domain, NoteStorage::errorDomain);
        QCOMPARE(result.error().code, refusal);
        QCOMPARE(env.readFile(changed), theirs);
        struct stat after
        {
        };
        // This follows a link, as the call before the delete did, so in the link row both look at
        // the file outside the folder. An equal inode shows that it was not replaced by a new file
        // with the same bytes.
        QCOMPARE(::stat(QFile::encodeName(env.path(changed)).constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(QFileInfo(env.path(changed)).isSymLink(), change == u"link");
        if (change == u"link")
            return;

        loaded = load(env);
        QCOMPARE(loaded.size(), 1);
        // A second note built from the new listing carries the digest of their version. What the
        // person then deletes is what they were shown, so it succeeds.
        Note newer(env.storage, Note::fromStorage, loaded[0].data);
        newer.setLastSavedFilename(loaded[0].fileName);
        newer.setReadDigest(loaded[0].digest);
        env.storage.deleteNote(newer, this, [&](const Result<void>& r) { result = r; });
        env.settle();
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
        QVERIFY(load(env).isEmpty());
    }

    // A note listed without its text whose file another program changed before the note was opened (or
    // searched through): opening it takes that file whole, its title and dates too, before anything is
    // typed. What is typed, or a rename, then goes into that same file: nothing conflicted, so no second
    // note is made, and the other program's bytes that the note does not own stay as they were.
    void aFileChangedBetweenListingAndOpeningIsTakenWhole_data()
    {
        QTest::addColumn<bool>("searchedFirst");
        QTest::addColumn<bool>("renamed");
        QTest::newRow("opened") << false << false;
        QTest::newRow("searched, then opened") << true << false;
        QTest::newRow("renamed from the list") << false << true;
    }
    // Lists a note without its text, lets another program rewrite the file, and only then uses the
    // note. As nothing had been typed, their version is simply taken; a digest that no longer
    // matches the listing must not count as a conflict here.
    void aFileChangedBetweenListingAndOpeningIsTakenWhole()
    {
        QFETCH(bool, searchedFirst);
        QFETCH(bool, renamed);
        NotesTestEnvironment env(QStringLiteral("note-changed-before-opening"));
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        env.writeFile(own, NoteStorage::fileText({QString::fromLatin1(kId), QStringLiteral("T"),
                                                  QStringLiteral("first line"), at(8, 0), at(8, 0)}));
        const auto listed = env.storage.loadAllNotes(env.scheduler.now(), NoteStorage::Contents::leftInFiles);
        QVERIFY(listed && listed->notes.size() == 1 && listed->notes[0].textLeftInFile);
        const NoteStorage::LoadedNote& loaded = listed->notes[0];
        // The file name is handed to the constructor, as the note has to fetch its text from there
        // when it is first asked for it.
        Note note(env.storage, Note::fromStorage, loaded.data, loaded.fileName);
        note.setReadDigest(loaded.digest);
        QSignalSpy kept(&note, &Note::keptAsNewNote);
        QSignalSpy failed(&note, &Note::saveFailed);
        // Their version uses CRLF and has a key the store does not know, so the later checks can
        // tell whether the file was edited in place or written anew.
        const QByteArray theirs =
            "---\r\nid: " + QByteArray(kId) +
            "\r\ntitle: Their title\r\nupdatedAt: 2025-03-01T09:00:00Z\r\nsource: sync\r\n"
            "---\r\n\r\nfirst line\r\nsaved in another editor";
        env.writeFile(own, theirs);
        // Reading for a search already shows the new text. It comes first in this row so that the
        // opening below is also tested on a note that was read this way.
        if (searchedFirst)
            QVERIFY(note.contentForReading().contains(QStringLiteral("saved in another editor")));

        if (renamed) {
            // No one has asked for the text yet at this point, so the rename has to bring in the
            // file's present text by itself; saving the listed state would lose their second line.
            note.updateTitle(QStringLiteral("Renamed"));
        } else {
            // Asking for the content is what opens the note. The title and date are checked after
            // it, because they have to arrive together with the text and not stay as they were
            // listed.
            QCOMPARE(note.content(), QStringLiteral("first line\nsaved in another editor"));
            QCOMPARE(note.title(), QStringLiteral("Their title"));
            QCOMPARE(note.updatedAt(), at(9, 0));
            note.updateContent(note.content() + QStringLiteral("\ntyped here"));
        }
        env.settle();
        QCOMPARE(kept.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files), QStringList{own});
        const QByteArray now = env.readFile(own);
        QVERIFY2(now.contains("source: sync\r\n") && now.contains("first line\r\nsaved in another editor"),
                 now.constData());
        if (renamed) {
            QVERIFY2(now.contains("title: Renamed\r\n"), now.constData());
        } else {
            QVERIFY2(now.contains("title: Their title\r\n"), now.constData());
            // The typed line is set off with CRLF, the line end that the text before it uses,
            // although the note itself holds a single line feed.
            QVERIFY2(now.endsWith("saved in another editor\r\ntyped here"), now.constData());
        }
    }

    // A note this run wrote, whose file another program then writes without changing the note: touched,
    // the same bytes written again (in place, by a rename, as a copy of a backup), a final line break
    // added (an editor's save), an earlier save of Talvo's put back (a sync tool's late echo), or a
    // change and its revert. None is a change: what is typed next goes into the note's own file, whole,
    // and no second note is made.
    void aRewriteOfTheNotesOwnBytesIsNoChange_data()
    {
        QTest::addColumn<QString>("rewrite");
        for (const char* row :
             {"touched", "the same bytes in place", "the same bytes by a rename", "a copy of a backup",
              "a final line break added", "an earlier save put back", "a change and its revert"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }
    // Saves twice, rewrites the file in one of seven ways and types again. The content expected at
    // the end is the same for all of them: what the note holds wins, whether the file had the
    // newest save, an older one or an extra final break.
    void aRewriteOfTheNotesOwnBytesIsNoChange()
    {
        QFETCH(QString, rewrite);
        NotesTestEnvironment env(QStringLiteral("note-own-bytes-again"));
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        env.writeFile(own, NoteStorage::fileText({QString::fromLatin1(kId), QStringLiteral("T"),
                                                  QStringLiteral("first line"), at(8, 0), at(8, 0)}));
        const auto listed = env.storage.loadAllNotes(env.scheduler.now(), NoteStorage::Contents::leftInFiles);
        QVERIFY(listed && listed->notes.size() == 1);
        const NoteStorage::LoadedNote& loaded = listed->notes[0];
        Note note(env.storage, Note::fromStorage, loaded.data, loaded.fileName);
        note.setReadDigest(loaded.digest);
        QSignalSpy kept(&note, &Note::keptAsNewNote);
        QSignalSpy failed(&note, &Note::saveFailed);
        note.updateContent(note.content() + QStringLiteral(" one"));
        env.settle();
        // The bytes after the first save are kept for the row that puts them back; the file then
        // reads "first line one" while the note already holds "first line one two".
        const QByteArray first = env.readFile(own);
        note.updateContent(note.content() + QStringLiteral(" two"));
        env.settle();
        const QByteArray second = env.readFile(own);
        // The backup lies outside the notes folder, so it is not listed as a note and does not
        // count in the final listing.
        const QString backup = env.root + QStringLiteral("/backup.md");
        QVERIFY(QFile::copy(env.path(own), backup));

        if (rewrite == u"touched") {
            QFile file(env.path(own));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC),
                                     QFileDevice::FileModificationTime));
        } else if (rewrite == u"the same bytes in place") {
            env.writeFile(own, second);
        } else if (rewrite == u"the same bytes by a rename") {
            // The rename puts a different file with equal bytes under the name, as programs that
            // write to a temporary file first do. Recognising the own save by inode or time would
            // fail here.
            env.writeFile(QStringLiteral(".sync.tmp"), second);
            QVERIFY(::rename(QFile::encodeName(env.path(QStringLiteral(".sync.tmp"))).constData(),
                             QFile::encodeName(env.path(own)).constData()) == 0);
        } else if (rewrite == u"a copy of a backup") {
            // QFile::copy does not write over a file that exists, so the name has to be freed
            // first.
            QVERIFY(QFile::remove(env.path(own)));
            QVERIFY(QFile::copy(backup, env.path(own)));
        } else if (rewrite == u"a final line break added") {
            env.writeFile(own, second + "\n");
        } else if (rewrite == u"an earlier save put back") {
            env.writeFile(own, first);
        } else {
            // The file differs for a moment, but by the time the note saves it holds the last save
            // again; only the state met by the save counts.
            env.writeFile(own, second + "\nelsewhere");
            env.writeFile(own, second);
        }
        note.updateContent(note.content() + QStringLiteral(" three"));
        env.settle();
        QCOMPARE(kept.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files), QStringList{own});
        QCOMPARE(env.storage.readContent(own).value_or(QString()),
                 QStringLiteral("first line one two three"));
    }

    // Once the person left a note (or at quit), its file is looked at once more: a sync tool's late echo of
    // an earlier save is written over with the newest text, with no second note; another program's change
    // since the last save (nothing was typed since) stays exactly as it is, and the note takes it, with no
    // copy and no notice, whether that program added to the last save or took some of it out. A file
    // holding the last save is not written at all.
    void aLookAfterTheNoteWasLeftFindsWhatCameAfterItsLastSave_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("atQuit");
        QTest::newRow("nothing, left") << "nothing" << false;
        QTest::newRow("an earlier save put back, left") << "echo" << false;
        QTest::newRow("an earlier save put back, at quit") << "echo" << true;
        QTest::newRow("another program's change, left") << "change" << false;
        QTest::newRow("another program's change, at quit") << "change" << true;
        QTest::newRow("another program took a line out, left") << "cut" << false;
        QTest::newRow("another program took a line out, at quit") << "cut" << true;
    }
    // Two saves are made, the file is then changed or not, and the look is triggered either by
    // lookAgain or by destroying the manager. Since nothing is typed after the last save, an
    // outside change has no text to conflict with and no second note may appear.
    void aLookAfterTheNoteWasLeftFindsWhatCameAfterItsLastSave()
    {
        QFETCH(QString, after);
        QFETCH(bool, atQuit);
        NotesTestEnvironment env(QStringLiteral("note-look-again"));
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        env.writeFile(own, NoteStorage::fileText({QString::fromLatin1(kId), QStringLiteral("T"),
                                                  QStringLiteral("first line"), at(8, 0), at(8, 0)}));
        auto manager = std::make_unique<NoteManager>(env.storage, env.scheduler, nullptr);
        manager->loadNotes();
        // The list is filled in later than loadNotes returns, so the event loop is run until the
        // note is there.
        QTRY_COMPARE(manager->notes().size(), 1);
        // The pointer is held by the test too, so the note can still be named after the manager is
        // gone.
        const NotePtr note = manager->notes().first();
        QSignalSpy kept(manager.get(), &NoteManager::keptAsNewNote);
        note->updateContent(note->content() + QStringLiteral(" one"));
        env.settle();
        const QByteArray first = env.readFile(own);
        note->updateContent(note->content() + QStringLiteral(" Alpha2w5"));
        env.settle();
        const QByteArray last = env.readFile(own);
        struct stat before
        {
        };
        QCOMPARE(::stat(QFile::encodeName(env.path(own)).constData(), &before), 0);
        // Works on a copy, as replace changes the array it is called on and the untouched bytes
        // are compared later. Cutting "first line one" down to "one" gives a file that is shorter
        // than the last save; such a change must be respected like an addition.
        const QByteArray theirs =
            after == u"cut" ? QByteArray(last).replace("first line one", "one") : last + "\nsaved elsewhere";
        if (after == u"echo")
            env.writeFile(own, first);
        else if (after == u"change" || after == u"cut")
            env.writeFile(own, theirs);
        // Made only now, so that nothing the earlier saves reported is counted for the look.
        QSignalSpy reloaded(note.get(), &Note::reloadedFromFile);
        QSignalSpy failed(manager.get(), &NoteManager::saveFailed);

        // Destroying the manager stands for the quit and must do the same look by itself; the test
        // does not call lookAgain in that case.
        if (atQuit)
            manager.reset();
        else
            note->lookAgain();
        env.settle();
        const QStringList files = QDir(env.notesDir()).entryList(QDir::Files);
        if (after == u"change" || after == u"cut") {
            QCOMPARE(files, QStringList{own});
            QCOMPARE(env.readFile(own), theirs);
            struct stat now
            {
            };
            // The same inode shows that their file was left alone, and was not written again with
            // equal bytes.
            QCOMPARE(::stat(QFile::encodeName(env.path(own)).constData(), &now), 0);
            QCOMPARE(now.st_ino, before.st_ino);
            QCOMPARE(kept.size(), 0);
            QCOMPARE(failed.size(), 0);
            // After a quit no one is left to show the text, so only the row with the note still in
            // use expects it to have taken their version, with one signal for it.
            if (!atQuit) {
                QCOMPARE(note->content(), env.storage.readContent(own).value_or(QStringLiteral("?")));
                QCOMPARE(reloaded.size(), 1);
                QCOMPARE(reloaded.first().at(1).toString(), QString());
            }
            return;
        }
        QCOMPARE(files, QStringList{own});
        // For an earlier save put back, the look has to write the newest text again; for an
        // untouched file the bytes are simply still there.
        QCOMPARE(env.readFile(own), last);
        QCOMPARE(kept.size(), 0);
        // Equal bytes would also follow from a needless rewrite, so the inode is compared as well.
        if (after == u"nothing") {
            struct stat now
            {
            };
            QCOMPARE(::stat(QFile::encodeName(env.path(own)).constData(), &now), 0);
            QCOMPARE(now.st_ino, before.st_ino);
        }
    }

    // After both versions were kept, the other program's file is that program's: neither a look nor the quit
    // writes to it, whether that program changed it again or not, and the quit adds no third note.
    void aKeptConflictLeavesTheOtherProgramsFileToIt_data()
    {
        QTest::addColumn<bool>("changedAgain");
        QTest::addColumn<bool>("withoutFrontMatter");
        QTest::newRow("left as it was") << false << false;
        QTest::newRow("changed again") << true << false;
        QTest::newRow("without front matter, left as it was") << false << true;
        QTest::newRow("without front matter, changed again") << true << true;
    }
    // Makes a conflict on purpose, then runs both the look and the quit. The text typed here is
    // already in the kept note by then, so a rewrite of the other program's file, in whichever
    // state it is, would only destroy what that program wrote.
    void aKeptConflictLeavesTheOtherProgramsFileToIt()
    {
        QFETCH(bool, changedAgain);
        QFETCH(bool, withoutFrontMatter);
        NotesTestEnvironment env(QStringLiteral("note-kept-conflict-quit"));
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        env.writeFile(own, NoteStorage::fileText({QString::fromLatin1(kId), QStringLiteral("T"),
                                                  QStringLiteral("first line"), at(8, 0), at(8, 0)}));
        auto manager = std::make_unique<NoteManager>(env.storage, env.scheduler, nullptr);
        manager->loadNotes();
        QTRY_COMPARE(manager->notes().size(), 1);
        const NotePtr note = manager->notes().first();
        QSignalSpy kept(manager.get(), &NoteManager::keptAsNewNote);
        note->updateContent(note->content() + QStringLiteral(" one"));
        env.settle();
        // Without front matter the file no longer names the note's id, so this row checks that it
        // is still known as the other program's file and that no id is written into it.
        const QByteArray theirs = withoutFrontMatter ? QByteArray("Their own text\nsaved elsewhere")
                                                     : env.readFile(own) + "\nsaved elsewhere";
        env.writeFile(own, theirs);
        note->updateContent(note->content() + QStringLiteral(" two"));
        env.settle();
        QCOMPARE(kept.size(), 1);
        // Two files from here on: theirs under the note's name and the kept copy with what was
        // typed. Later steps must leave it at two.
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files).size(), 2);
        const QByteArray final = changedAgain ? theirs + "\nand again" : theirs;
        if (changedAgain)
            env.writeFile(own, final);
        // Measured after the optional second change, so only what the look and the quit do can
        // alter the inode.
        struct stat before
        {
        };
        QCOMPARE(::stat(QFile::encodeName(env.path(own)).constData(), &before), 0);

        note->lookAgain();
        env.settle();
        manager.reset();
        env.settle();
        const QStringList files = QDir(env.notesDir()).entryList(QDir::Files);
        QCOMPARE(files.size(), 2);
        QCOMPARE(env.readFile(own), final);
        struct stat now
        {
        };
        QCOMPARE(::stat(QFile::encodeName(env.path(own)).constData(), &now), 0);
        QCOMPARE(now.st_ino, before.st_ino);
        // The kept copy has a new id, so its name is not known beforehand; it is whichever of the
        // two is not the note's own file.
        const QString copy = files.first() == own ? files.last() : files.first();
        QCOMPARE(env.storage.readContent(copy).value_or(QString()), QStringLiteral("first line one two"));
    }

    // A note opened, typed in and left, whose file another program then changes, shows that file when it
    // is opened again, before anything is typed: what is typed next goes into that file, with no copy. The
    // version the note was first listed from, put back by its owner, is such a change: only Talvo's own
    // saves are not.
    void aNoteOpenedAgainShowsItsFileAsItIsNow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a line added")
            << QStringLiteral("added") << QStringLiteral("first line one\nsaved elsewhere");
        QTest::newRow("the listed version put back")
            << QStringLiteral("listed") << QStringLiteral("first line");
    }
    // Opens a note, types, switches to another note, lets the file change, and opens the first
    // again. The content is compared right after openNote with no settling between, so the file
    // has to be read as part of opening.
    void aNoteOpenedAgainShowsItsFileAsItIsNow()
    {
        QFETCH(QString, change);
        QFETCH(QString, shown);
        NotesTestEnvironment env(QStringLiteral("note-opened-again"));
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        // The second note exists only to have something to switch to; the first has to be left
        // before it can be opened again.
        const QString otherId = QStringLiteral("0F3C1E2A-5B6D-4E7F-8A9B-0C1D2E3F4A5B");
        const QByteArray listed = NoteStorage::fileText({QString::fromLatin1(kId), QStringLiteral("T"),
                                                         QStringLiteral("first line"), at(8, 0), at(8, 0)});
        env.writeFile(own, listed);
        env.writeFile(otherId + QStringLiteral(".md"),
                      NoteStorage::fileText({otherId, QStringLiteral("Other"), QStringLiteral("other text"),
                                             at(7, 0), at(7, 0)}));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        manager.loadNotes();
        QTRY_COMPARE(manager.notes().size(), 2);
        const NotePtr note = manager.noteWithId(QString::fromLatin1(kId));
        const NotePtr other = manager.noteWithId(otherId);
        QSignalSpy kept(&manager, &NoteManager::keptAsNewNote);
        manager.openNote(note);
        note->updateContent(note->content() + QStringLiteral(" one"));
        env.settle();
        manager.openNote(other);
        // Settles the look for the version saved here before the file is changed, so that it
        // cannot be this look that brings in the change below.
        note->lookAgain();
        env.settle();
        env.writeFile(own, change == u"listed" ? listed : env.readFile(own) + "\nsaved elsewhere");

        manager.openNote(note);
        QCOMPARE(note->content(), shown);
        note->updateContent(note->content() + QStringLiteral(" two"));
        env.settle();
        QCOMPARE(kept.size(), 0);
        // The two files are those of the two notes, so a kept copy would make three.
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files).size(), 2);
        QCOMPARE(env.storage.readContent(own).value_or(QString()), shown + QStringLiteral(" two"));
    }

    // Ids that would turn into a path or are not in the form of a UUID. As file names are made
    // from ids, such a value must never reach one.
    void aNonUuidIdIsRefused_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::newRow("parent path") << QByteArray("../../evil");
        QTest::newRow("slash") << QByteArray("a/b");
        QTest::newRow("short") << QByteArray("a");
    }
    // The note is still listed, but under a new valid id, and asking the store for the location of
    // the bad one gives nothing. The rename then saves the note, and the only file in the folder
    // must be the one named after the new id.
    void aNonUuidIdIsRefused()
    {
        QFETCH(QByteArray, id);
        NotesTestEnvironment env(QStringLiteral("note-badid"));
        env.writeFile(QStringLiteral("x.md"), "---\nid: " + id + "\ntitle: X\n---\n\n# X\n\nbody");
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 1);
        QVERIFY(BaseNoteStorage::isValidNoteId(loaded[0].data.id));
        QVERIFY(!env.storage.fileURL(QString::fromLatin1(id)));
        Note note(env.storage, Note::fromStorage, loaded[0].data);
        note.setLastSavedFilename(loaded[0].fileName);
        note.setReadDigest(loaded[0].digest);
        note.updateTitle(QStringLiteral("Y"));
        env.settle();
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files), QStringList{loaded[0].data.id + ".md"});
        QVERIFY(!QFile::exists(env.root + QStringLiteral("/evil.md")));
    }

    // Neither file is named after the shared id, so no original can be told from its name. Both
    // are listed all the same, and their ids must differ, or the two notes would save into one
    // file.
    void duplicateIdsGetTheirOwnFiles()
    {
        NotesTestEnvironment env(QStringLiteral("note-duplicates"));
        env.writeFile(QStringLiteral("a.md"), QByteArray("---\nid: ") + kId + "\ntitle: A\n---\n\n# A\n\na");
        env.writeFile(QStringLiteral("b.md"), QByteArray("---\nid: ") + kId + "\ntitle: B\n---\n\n# B\n\nb");
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 2);
        QVERIFY(loaded[0].data.id != loaded[1].data.id);
    }

    // A file named after an id that it does not hold (another id, none, or bytes that cannot be read) is not
    // the file of the note with that id: that note gets an id of its own, and no save of either note writes
    // over or removes the other's file.
    void aFileNamedAfterAnotherIdIsNeverWrittenOver_data()
    {
        QTest::addColumn<QByteArray>("named");
        QTest::addColumn<bool>("readable");
        const QByteArray other = BaseNoteStorage::newNoteId().toLatin1();
        // Three ways in which a file's name can promise an id that its contents do not confirm. In
        // the last one, the bytes are not valid UTF-8, so the file is listed as damaged.
        QTest::newRow("holding another id")
            << QByteArray("---\nid: " + other + "\ntitle: Other\n---\n\n# Other\n\nother text") << true;
        QTest::newRow("holding no id") << QByteArray("other text") << true;
        QTest::newRow("not UTF-8 text") << QByteArray("---\ntitle: Other\n---\n\ncaf\xe9 text") << false;
    }
    // The second file, moved.md, really holds the id, but the name made from it is taken. The test
    // edits that note, then the other where it can be edited, and reads everything again to see
    // that both texts survived.
    void aFileNamedAfterAnotherIdIsNeverWrittenOver()
    {
        QFETCH(QByteArray, named);
        QFETCH(bool, readable);
        NotesTestEnvironment env(QStringLiteral("note-named-after-another"));
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        env.writeFile(own, named);
        env.writeFile(QStringLiteral("moved.md"),
                      NoteStorage::fileText({QString::fromLatin1(kId), QStringLiteral("Moved"),
                                             QStringLiteral("moved text"), at(8, 0), at(8, 0)}));
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 2);
        std::vector<std::unique_ptr<Note>> notes;
        for (const NoteStorage::LoadedNote& file : loaded) {
            notes.push_back(std::make_unique<Note>(env.storage, Note::fromStorage, file.data));
            notes.back()->setLastSavedFilename(file.fileName);
            notes.back()->setReadDigest(file.digest);
            // Carries over what the load found, which makes the note of the damaged row refuse
            // edits.
            notes.back()->setReadOnly(file.damaged);
        }
        Note& moved = *notes[loaded[0].fileName == own ? 1 : 0];
        Note& other = *notes[loaded[0].fileName == own ? 0 : 1];
        // Keeping the id would send its first save to a file that belongs to someone else.
        QVERIFY(moved.id() != QString::fromLatin1(kId));

        moved.updateContent(QStringLiteral("moved text edited"));
        env.settle();
        // The other file is as it was: listing it wrote nothing into it.
        QCOMPARE(env.readFile(own), named);
        QVERIFY(env.readFile(moved.id() + QStringLiteral(".md")).endsWith("moved text edited"));
        QVERIFY(!QFile::exists(env.path(QStringLiteral("moved.md"))));
        if (readable) {
            other.updateContent(QStringLiteral("other text edited"));
            env.settle();
            QVERIFY(env.readFile(moved.id() + QStringLiteral(".md")).endsWith("moved text edited"));
        }
        // The names of the files may have changed with the saves, so the texts are gathered from a
        // fresh load and looked for without regard to order.
        QStringList texts;
        for (const NoteStorage::LoadedNote& file : load(env))
            texts << file.data.content;
        QCOMPARE(texts.size(), 2);
        QVERIFY(texts.contains(QStringLiteral("moved text edited")));
        if (readable)
            QVERIFY(texts.contains(QStringLiteral("other text edited")));
    }

    // Deleting a note whose own file has gone removes nothing else: not the copy of it that is listed as a
    // note of its own.
    void deletingANoteWhoseFileWentLeavesItsCopyAlone()
    {
        NotesTestEnvironment env(QStringLiteral("note-delete-copy"));
        const QString own = QString::fromLatin1(kId) + QStringLiteral(".md");
        const QByteArray text = NoteStorage::fileText(
            {QString::fromLatin1(kId), QStringLiteral("T"), QStringLiteral("text"), at(8, 0), at(8, 0)});
        env.writeFile(own, text);
        env.writeFile(QStringLiteral("copy.md"), text);
        const auto loaded = load(env);
        QCOMPARE(loaded.size(), 2);
        const NoteStorage::LoadedNote& original = loaded[0].fileName == own ? loaded[0] : loaded[1];
        Note note(env.storage, Note::fromStorage, original.data);
        note.setLastSavedFilename(original.fileName);
        note.setReadDigest(original.digest);
        QVERIFY(QFile::remove(env.path(own)));
        Result<void> result = makeError({}, 0, {});
        env.storage.deleteNote(note, this, [&](const Result<void>& r) { result = r; });
        env.settle();
        QVERIFY(result);
        // The copy is as it was.
        QCOMPARE(env.readFile(QStringLiteral("copy.md")), text);
    }

    // A note whose folder went away as a whole has no file left: its delete goes through.
    void deletingANoteWhoseFolderWentSucceeds()
    {
        NotesTestEnvironment env(QStringLiteral("note-delete-no-folder"));
        Note note(env.storage, QStringLiteral("T"), QStringLiteral("text"), at(9, 0), at(9, 0));
        note.save();
        env.settle();
        QVERIFY(note.lastSavedFilename());
        QVERIFY(QDir(env.notesDir()).removeRecursively());
        Result<void> result = makeError({}, 0, {});
        env.storage.deleteNote(note, this, [&](const Result<void>& r) { result = r; });
        env.settle();
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
    }

    // Killed at any moment while a note is typed and saved, the note's file still reads whole, with at least
    // the text of the last save that had completed.
    void aKillWhileTypingLeavesTheLastCompletedSave()
    {
        NotesTestEnvironment env(QStringLiteral("note-kill"));
        QProcess writer;
        writer.start(TestServices::buildDir() + QStringLiteral("/tests/notes/note-crash-writer"),
                     {env.root + QStringLiteral("/data")});
        QVERIFY(writer.waitForStarted());
        int saved = 0;
        QByteArray output;
        // Ends early when nothing arrives for ten seconds or the program stops; the check after
        // the loop then fails and prints the output.
        while (saved < 40 && writer.waitForReadyRead(10000)) {
            // The output is collected and split anew each time, since a chunk may end in the
            // middle of a line. A cut "saved 1" counts as 1 until the rest makes it "saved 12",
            // and the maximum then moves up.
            output += writer.readAllStandardOutput();
            for (const QByteArray& line : output.split('\n'))
                if (line.startsWith("saved "))
                    saved = std::max(saved, line.mid(6).toInt());
        }
        QVERIFY2(saved >= 40, output.constData());
        writer.kill(); // SIGKILL
        QVERIFY(writer.waitForFinished(10000));
        // Confirms that the program was stopped by the signal and had not ended by itself, which
        // would have made this an ordinary quit.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        auto result = env.storage.loadAllNotes(env.scheduler.now());
        QVERIFY(result);
        QVERIFY(result->damaged.isEmpty());
        QVERIFY(result->unreadable.isEmpty());
        QCOMPARE(result->notes.size(), 1);
        const NoteData data = result->notes.first().data;
        QCOMPARE(data.title, QStringLiteral("Crash test"));
        QVERIFY(data.content.startsWith(QStringLiteral("Typed before the crash.\n")));
        for (int n = 1; n <= saved; ++n)
            QVERIFY2(data.content.contains(QStringLiteral("line %1 ").arg(n)),
                     qPrintable(QString::number(n)));
    }

    // On a full disk the save fails once and the earlier file stays as it was; with room
    // again the next save writes the newest text.
    void aFullDiskKeepsTheEarlierFileAndSaysSoOnce()
    {
        NotesTestEnvironment env(QStringLiteral("note-full-disk"));
        SmallDisk disk(env.root + QStringLiteral("/data"));
        if (!disk.isMounted())
            QSKIP(SmallDisk::unavailable);
        // Locals are destroyed in reverse order, so this guard, declared after the disk, waits for
        // the writer while the disk is still mounted.
        auto idle = qScopeGuard([&] { env.storage.waitForIdle(); }); // before the disk goes

        Note note(env.storage, QStringLiteral("T"), QStringLiteral("before"), at(9, 0), at(9, 0));
        note.save();
        env.settle();
        const QString file = note.id() + QStringLiteral(".md");
        const QByteArray earlier = env.readFile(file);
        QVERIFY(earlier.endsWith("before"));
        QVERIFY(disk.fill());
        QSignalSpy failed(&note, &Note::saveFailed);
        // A text of over 100,000 characters cannot squeeze into a small remainder of space.
        note.updateContent(QStringLiteral("before ") + QString(100'000, u'x'));
        env.settle();
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().at(1).toString().startsWith(QStringLiteral("Could not write ")));
        QCOMPARE(env.readFile(file), earlier);
        // With hidden files listed too, this shows that the failed save cleaned up a partly
        // written file.
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files | QDir::Hidden), QStringList{file});

        QVERIFY(disk.makeRoom());
        note.updateContent(QStringLiteral("after"));
        env.settle();
        // Still one: the next save went through, and the earlier failure is not reported a second
        // time.
        QCOMPARE(failed.size(), 1);
        QVERIFY(env.readFile(file).endsWith("after"));
    }

    // Asks for 200 saves without giving the event loop a turn. How many are written is left open,
    // as waiting ones may be merged, so the test asks for at least one signal and for the last
    // text, 199.
    void twoQuickSavesLeaveTheNewest()
    {
        NotesTestEnvironment env(QStringLiteral("note-quick-saves"));
        Note note(env.storage, QStringLiteral("T"), {}, at(9, 0), at(9, 0));
        QSignalSpy saved(&note, &Note::saved);
        for (int i = 0; i < 200; ++i)
            note.updateContent(QString::number(i));
        env.settle();
        QVERIFY(!saved.isEmpty());
        QCOMPARE(load(env)[0].data.content, QStringLiteral("199"));
    }

    void aSaveAfterDeleteDoesNotBringTheNoteBack()
    {
        NotesTestEnvironment env(QStringLiteral("note-save-delete"));
        Note note(env.storage, QStringLiteral("T"), {}, at(9, 0), at(9, 0));
        note.updateContent(QStringLiteral("one"));
        env.storage.deleteNote(note, this, {});
        note.updateContent(QStringLiteral("late"));
        env.settle();
        QVERIFY(load(env).isEmpty());
    }

    void deleteRemovesOnlyTheNotesOwnFile()
    {
        NotesTestEnvironment env(QStringLiteral("note-delete"));
        Note a(env.storage, QStringLiteral("A"), {}, at(9, 0), at(9, 0));
        // The text of this note contains a line that looks like the id line of the first note. A
        // delete that searched the files for the id would take this one.
        Note b(env.storage, QStringLiteral("B"), QStringLiteral("quote:\nid: ") + a.id(), at(9, 0), at(9, 0));
        Note prefix(env.storage, QStringLiteral("C"), {}, at(9, 0), at(9, 0));
        b.save();
        prefix.save();
        env.settle();
        Result<void> result = makeError({}, 0, {});
        // The first note was never saved and has no file. Its delete succeeds and both other notes
        // stay.
        env.storage.deleteNote(a, this, [&](const Result<void>& r) { result = r; });
        env.settle();
        QVERIFY(result);
        QCOMPARE(load(env).size(), 2);
        env.storage.deleteNote(b, this, {});
        env.settle();
        const auto left = load(env);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].data.id, prefix.id());
    }

    // A note file replaced by a link or a pipe is not saved through: the save fails and says why, and the
    // entry and what a link leads to stay as they were.
    void aNoteFileThatIsALinkOrAPipeIsLeftAsItIs_data() { UnsafeEntry::addRows(); }

    // The shared helper supplies the rows, puts a link or a pipe at the path the note would use,
    // and remembers its state. The entry is in place before the note has ever been saved, so the
    // first save already meets it. The failure message must contain the reason given in the row.
    void aNoteFileThatIsALinkOrAPipeIsLeftAsItIs()
    {
        QFETCH(QString, entry);
        QFETCH(QString, why);
        NotesTestEnvironment env(QStringLiteral("note-save-link"));
        Note note(env.storage, QStringLiteral("T"), {}, at(9, 0), at(9, 0));
        const UnsafeEntry unsafe(entry, env.path(note.id() + QStringLiteral(".md")), env.root,
                                 "not the program's to write\n");
        QVERIFY(unsafe.isMade());

        QSignalSpy failed(&note, &Note::saveFailed);
        note.updateContent(QStringLiteral("x"));
        env.settle();
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0][1].toString().contains(why), qPrintable(failed[0][1].toString()));
        // The helper describes what has changed, and an empty description means that neither the
        // entry nor what it leads to was touched.
        QVERIFY2(unsafe.changes().isEmpty(), qPrintable(unsafe.changes()));
    }

    void aFailedSaveIsReported()
    {
        NotesTestEnvironment env(QStringLiteral("note-save-fails"));
        // The notes folder's place is taken by a file, so the folder cannot be made.
        QDir().mkpath(env.root + QStringLiteral("/data/Talvo"));
        // An empty file with the folder's name makes creating the folder fail whatever rights the
        // test runs with, which taking away permissions would not do for an administrator.
        QFile blocker(env.notesDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Note note(env.storage, QStringLiteral("T"), {}, at(9, 0), at(9, 0));
        QSignalSpy failed(&note, &Note::saveFailed);
        note.updateContent(QStringLiteral("x"));
        env.settle();
        QCOMPARE(failed.size(), 1);
        // The signal's first value is the note's id, so a listener with several notes can tell
        // which one was not saved.
        QCOMPARE(failed[0][0].toString(), note.id());
    }
};

// Nothing here needs widgets or a display; a core application gives the event loop on which the
// notes hear back from the writer.
QTEST_GUILESS_MAIN(TestNoteFiles)
#include "tst_note_files.moc"
