// The meeting-note file: its exact layout, how hand-made and damaged files read, the folder listing, deleting
// and the serial writer.
#include "FileAttributes.h"
#include "SmallDisk.h"
#include "TestServices.h"
#include "UnsafeEntry.h"
#include "meetings/MeetingNote.h"
#include "meetings/MeetingNoteFile.h"
#include "meetings/MeetingNoteStorage.h"
#include "meetings/MeetingNoteWriter.h"
#include "scheduler/ManualScheduler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

#include <future>

namespace {

// Checks meeting notes at three levels: text to data and back through the parser and serialiser,
// files in a folder through the storage, and whole notes whose edits are saved in the background.
// Most storage tests write raw bytes into a fresh scratch folder, list it, act on a listed note
// and compare the bytes or the folder with what is expected. A listed note comes with its file
// name and a digest of what was read, and both have to be handed on when it is saved or deleted.
// Saves end on another thread, so tests wait for a signal or for the storage to be idle before
// they look at the disk.
const QString kId = QStringLiteral("5F1C2B8E-3D4A-4C6B-9E7F-0A1B2C3D4E5F");
// A second usable id, for notes that must not be taken for the first one.
const QString kOtherId = QStringLiteral("0A1B2C3D-4E5F-4C6B-9E7F-5F1C2B8E3D4A");

// The format takes times with and without milliseconds, and the trailing Z makes the result UTC;
// text it cannot read gives an invalid date.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// Stands for another program at work: it makes the parent folders and overwrites what is there in
// place, following a link. It returns void because QVERIFY needs that.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing file and an empty one both read as empty bytes, so tests that care about the
// difference also check the folder listing.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a small file with four keys and no list of sections. All values go in with one arg call,
// so a percent sign in one of them is not taken for a placeholder of the next.
QByteArray noteText(const QString& id, const char* updatedAt, const char* body = "body")
{
    return QStringLiteral(
               "---\nid: %1\ntitle: T\ncreatedAt: 2025-03-14T09:00:00Z\nupdatedAt: %2\n---\n\n%3\n")
        .arg(id, QString::fromLatin1(updatedAt), QString::fromLatin1(body))
        .toUtf8();
}

} // namespace

class MeetingNoteFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first half pins the file byte for byte; the second adds the remaining fields and checks
    // that reading gives back the same data, apart from what the format drops.
    void writesTheExactLayoutAndReadsItBack()
    {
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-layout"));
        MeetingNoteStorage storage(dir);
        MeetingNoteData data;
        data.id = kId;
        data.title = QStringLiteral("Standup");
        data.content = QStringLiteral("Line1\n\nLine2");
        data.transcript = QStringLiteral("a\n\nb");
        data.meetingDuration = 90.5;
        data.attendees = {QStringLiteral("Ann"), QStringLiteral("Bob")};
        data.createdAt = utc("2025-03-14T09:26:53.123Z");
        // The file holds whole seconds and cuts the rest off: 10:00:00.900 is written as 10:00:00,
        // not rounded up to 10:00:01.
        data.updatedAt = utc("2025-03-14T10:00:00.900Z");

        const auto written = storage.writeNoteFile(data, {});
        QVERIFY(written);
        QCOMPARE(*written, kId + QStringLiteral(".md"));
        // An unset template still gets its key, with a space and no value. The sections key names
        // only the transcript, because the summary is empty at this point.
        QCOMPARE(readBytes(dir + u'/' + kId + QStringLiteral(".md")),
                 QByteArray("---\nid: ") + kId.toLatin1() +
                     "\ntitle: Standup\ncreatedAt: 2025-03-14T09:26:53Z\nupdatedAt: 2025-03-14T10:00:00Z\n"
                     "meetingDuration: 90.5\nattendees: Ann, Bob\ntemplateId: \nsections: "
                     "transcript\n---\n\nLine1\n\nLine2\n\n"
                     "## Transcript\n\na\n\nb\n");

        data.summary = QStringLiteral("  The summary\n");
        data.templateId = kOtherId;
        QVERIFY(storage.writeNoteFile(data, {}));
        const auto read = storage.parseMeetingNoteFile(dir + u'/' + kId + QStringLiteral(".md"));
        QVERIFY(read);
        QCOMPARE(read->fileName, kId + QStringLiteral(".md"));
        MeetingNoteData expected = data;
        // Three fields may differ after the round trip: both times lose their milliseconds, and
        // the summary loses the blanks and line break around it.
        expected.createdAt = utc("2025-03-14T09:26:53Z");
        expected.updatedAt = utc("2025-03-14T10:00:00Z");
        expected.summary = QStringLiteral("The summary");
        QCOMPARE(read->data, expected);
    }

    void durations_data()
    {
        // A duration is written with the fewest digits that read back to the same number, and a
        // whole number keeps ".0": 3600 becomes "3600.0", 0.1 stays "0.1".
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("hour") << 3600.0 << "3600.0";
        QTest::newRow("fraction") << 90.5 << "90.5";
        QTest::newRow("shortest") << 0.1 << "0.1";
        QTest::newRow("large") << 1e16 << "1e+16";
    }
    // Each row is checked in both directions, so the text must give back exactly the number it
    // came from.
    void durations()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(MeetingNoteFile::formatDuration(value), text);
        QCOMPARE(MeetingNoteFile::parseDuration(text), value);
    }

    // Each row adds lines after the id and lists all four values, so defaults are checked as well.
    // "<absent>" stands for a template id that is not set, which an empty string could not tell
    // apart from one set to nothing.
    void frontMatterValues_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("templateId");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QStringList>("attendees");
        QTest::addColumn<QString>("title");
        // A key without a value gives an empty attendee list, not a list with one empty name.
        QTest::newRow("no value after the colon") << "templateId:\nattendees:"
                                                  << "<absent>" << 0.0 << QStringList() << "Untitled Note";
        QTest::newRow("a blank value reads as no template")
            << "templateId: "
            << "<absent>" << 0.0 << QStringList() << "Untitled Note";
        QTest::newRow("template id") << "templateId: abc"
                                     << "abc" << 0.0 << QStringList() << "Untitled Note";
        QTest::newRow("not a number") << "meetingDuration: abc"
                                      << "<absent>" << 0.0 << QStringList() << "Untitled Note";
        QTest::newRow("exponent") << "meetingDuration: 1e3"
                                  << "<absent>" << 1000.0 << QStringList() << "Untitled Note";
        // A number must fill the whole value: "12s" counts as no number and gives 0, not 12.
        QTest::newRow("trailing text") << "meetingDuration: 12s"
                                       << "<absent>" << 0.0 << QStringList() << "Untitled Note";
        // Attendees are split at commas and trimmed one by one; the blank between two commas stays
        // as an empty name, so the positions hold.
        QTest::newRow("empty attendee kept")
            << "attendees: A, , B"
            << "<absent>" << 0.0 << QStringList{"A", "", "B"} << "Untitled Note";
        // The value starts after the first colon and is trimmed, so "title:  two: more " gives
        // "two: more". The later of two equal keys counts.
        QTest::newRow("last duplicate wins, colons in the value")
            << "title: one\ntitle:  two: more "
            << "<absent>" << 0.0 << QStringList() << "two: more";
        QTest::newRow("line without colon ignored") << "just text\ntitle: x"
                                                    << "<absent>" << 0.0 << QStringList() << "x";
    }
    void frontMatterValues()
    {
        QFETCH(QString, lines);
        QFETCH(QString, templateId);
        QFETCH(double, duration);
        QFETCH(QStringList, attendees);
        QFETCH(QString, title);
        const QString text =
            QStringLiteral("---\nid: ") + kId + u'\n' + lines + QStringLiteral("\n---\n\nbody");
        const MeetingNoteData data = MeetingNoteFile::parse(text, {}, QDateTime::currentDateTimeUtc());
        QCOMPARE(data.templateId.value_or(QStringLiteral("<absent>")), templateId);
        QCOMPARE(data.meetingDuration, duration);
        QCOMPARE(data.attendees, attendees);
        QCOMPARE(data.title, title);
        QCOMPARE(data.content, QStringLiteral("body"));
    }

    // These bodies come without a sections key, so the headings alone decide where each part
    // begins.
    void sections_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("summary");
        QTest::newRow("all three") << "c\n\n## Transcript\n\nt\n\n## Summary\n\ns\n"
                                   << "c"
                                   << "t"
                                   << "s";
        // Blanks around a heading and the case of its letters do not matter.
        QTest::newRow("headings in any case and indent") << "c\n\t## TRANSCRIPT \nt\n  ## summary\ns"
                                                         << "c"
                                                         << "t"
                                                         << "s";
        // The whole line has to be the heading. "## Summary of decisions" has more words, so it
        // stays in the content.
        QTest::newRow("a heading that only begins like one stays content")
            << "## Summary of decisions\nd\n## Transcript\nt"
            << "## Summary of decisions\nd"
            << "t"
            << "";
        // With two summary headings the one after the transcript begins the section; the one
        // before it belongs to the content.
        QTest::newRow("template output with its own summary heading keeps it in the content")
            << "## Summary\nmine\n\n## Transcript\nt\n\n## Summary\ns"
            << "## Summary\nmine"
            << "t"
            << "s";
        // CR and LF each count as a line break, so "a\r\nb" has an empty line between its two
        // letters once read.
        QTest::newRow("CR LF doubles the line feeds") << "a\r\nb"
                                                      << "a\n\nb"
                                                      << ""
                                                      << "";
        // U+2028 and U+0085 each become one line feed. The escape takes exactly four digits, so
        // the final c is a letter of the text.
        QTest::newRow("other line breaks become line feeds")
            << QString::fromUtf8("a\u2028b\u0085c") << "a\nb\nc"
            << ""
            << "";
    }
    // QTEST compares with the column of the given name, so those columns need no fetch of their
    // own.
    void sections()
    {
        QFETCH(QString, body);
        const auto sections = MeetingNoteFile::parseSections(body);
        QTEST(sections.content, "content");
        QTEST(sections.transcript, "transcript");
        QTEST(sections.summary, "summary");
    }

    // A value with a line break must not add key lines: the id is what makes a path.
    void lineBreaksInValuesCannotAddKeys()
    {
        MeetingNoteData data;
        data.id = kId;
        // Written as it stands, this title would add a second id line and a line that closes the
        // front matter early. As the later of two equal keys counts, that id would replace the
        // real one.
        data.title = QStringLiteral("x\nid: ../../y\n---\nz");
        // A lone CR ends a line for the parser as well, so it has to be replaced just like LF.
        data.attendees = {QStringLiteral("Ann\rtemplateId: evil")};
        data.createdAt = data.updatedAt = QDateTime::currentDateTimeUtc();
        const QString text = QString::fromUtf8(MeetingNoteFile::serialize(data));
        const MeetingNoteData read = MeetingNoteFile::parse(text, {}, QDateTime::currentDateTimeUtc());
        QCOMPARE(read.id, kId);
        // Each line break has become one space, so the title keeps its words on a single line.
        QCOMPARE(read.title, QStringLiteral("x id: ../../y --- z"));
        QCOMPARE(read.attendees, QStringList{QStringLiteral("Ann templateId: evil")});
        QVERIFY(!read.templateId);
    }

    void idsThatAreNoUuidAreNeverPaths_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent folders") << "../../escape";
        QTest::newRow("absolute") << "/tmp/x";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("plain name") << "standup";
    }
    // A hand-made file with such an id is listed and then saved. The notes folder lies one level
    // below the scratch folder, so a file written outside it could be noticed.
    void idsThatAreNoUuidAreNeverPaths()
    {
        QFETCH(QString, id);
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-ids"));
        writeBytes(dir + QStringLiteral("/notes/hand.md"), noteText(id, "2025-03-14T10:00:00Z"));
        MeetingNoteStorage storage(dir + QStringLiteral("/notes"));
        const auto notes = storage.readAllNotes();
        QVERIFY(notes);
        QCOMPARE(notes->size(), 1);
        const MeetingNoteData data = notes->first().data;
        // The note is still listed, but under a usable id in place of the one in the file.
        QVERIFY(MeetingNoteFile::isUsableId(data.id));
        QVERIFY(!storage.fileURL(id));
        // With the old name passed along, the save replaces hand.md; one file remains, under the
        // name the call returned.
        const auto written = storage.writeNoteFile(data, notes->first().fileName);
        QVERIFY(written);
        QCOMPARE(QDir(dir + QStringLiteral("/notes")).entryList(QDir::Files), QStringList{*written});
        // The folder above holds only the notes folder, so any file here would have got out.
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList());
    }

    // No front matter: every default, the whole text as body; saving moves it to a file named by its id.
    void aFileWithoutFrontMatterMovesToItsIdOnSave()
    {
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-plain"));
        writeBytes(dir + QStringLiteral("/x.md"), "hello\n## Summary\nS");
        MeetingNoteStorage storage(dir);
        auto notes = storage.readAllNotes();
        QVERIFY(notes);
        QCOMPARE(notes->size(), 1);
        const MeetingNotePtr note = MeetingNote::fromStorage(notes->first().data, notes->first().fileName,
                                                             &storage, notes->first().digest);
        QCOMPARE(note->title(), QStringLiteral("Untitled Note"));
        QCOMPARE(note->content(), QStringLiteral("hello"));
        QCOMPARE(note->summary(), QStringLiteral("S"));
        QSignalSpy saved(note.get(), &MeetingNote::saved);
        note->save();
        QVERIFY(saved.wait());
        // Only the new name is left, so the save has also removed x.md once the note was stored
        // under its id.
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{note->id() + QStringLiteral(".md")});
        QCOMPARE(note->lastSavedFilename(), note->id() + QStringLiteral(".md"));
    }

    // A hand-made or imported meeting-note file edited here changes only in what was edited: another
    // program's keys and their order, the line ends, a byte-order mark, the mode, a file manager's tags and a
    // rule at the top of the text stay. In `after`, {now} is the time of the edit and {any} a date written at
    // the listing.
    void aSaveChangesOnlyWhatWasEdited_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QByteArray>("after");
        // updatedAt comes last on purpose of the rows below: they find it by the closing "---"
        // that follows it, while createdAt has the same time but another line after it.
        const QByteArray head =
            "id: " + kId.toLatin1() +
            "\ntitle: Plan\ncreatedAt: 2025-03-14T09:00:00Z\nupdatedAt: 2025-03-14T09:00:00Z\n";
        // The changed values stay in their places between the keys of the other program, which
        // keep their order.
        QTest::newRow("another program's keys and their order")
            << "---\nauthor: Ann\n" + head + "tags: [a, b]\n---\n\nbody\n"
            << "title"
            << "---\nauthor: Ann\nid: " + kId.toLatin1() +
                   "\ntitle: New title\ncreatedAt: 2025-03-14T09:00:00Z\nupdatedAt: {now}\ntags: [a, "
                   "b]\n---\n\n"
                   "body\n";
        QByteArray crlf = "\xEF\xBB\xBF---\n" + head + "---\n\nfirst line\nsecond line\n";
        crlf.replace("\n", "\r\n");
        // A passage adds its heading and text at the end. The front matter gets no new keys, only
        // a new updatedAt.
        QByteArray passage =
            "\xEF\xBB\xBF---\n" + head + "---\n\nfirst line\nsecond line\n\n## Transcript\n\nheard\n";
        passage.replace("\n", "\r\n");
        passage.replace("2025-03-14T09:00:00Z\r\n---", "{now}\r\n---");
        QTest::newRow("CR LF and a byte-order mark, a passage") << crlf << "passage" << passage;
        // Reading doubles the breaks, so the note holds "first line", an empty line, "second
        // line". The edit adds two line feeds and "more", in the same doubled form. Written back,
        // each pair becomes one CR LF, and "more" follows on the very next line.
        QByteArray text = "\xEF\xBB\xBF---\n" + head + "---\n\nfirst line\nsecond line\nmore\n";
        text.replace("\n", "\r\n");
        text.replace("2025-03-14T09:00:00Z\r\n---", "{now}\r\n---");
        QTest::newRow("CR LF and a byte-order mark, the text") << crlf << "text" << text;
        // The lines between the two rules hold no key, so they are text and not front matter. The
        // note gets a head of its own above them, and its id is the one in the file name.
        QTest::newRow("a rule at the top of the text")
            << QByteArray("---\nA rule, then text\n---\nmore text\n") << "passage"
            << "---\nid: " + kId.toLatin1() +
                   "\ntitle: Untitled Note\ncreatedAt: {any}\nupdatedAt: {now}\nmeetingDuration: 0.0\n"
                   "attendees: \ntemplateId: \n---\n\n---\nA rule, then text\n---\nmore text\n\n## "
                   "Transcript\n\n"
                   "heard\n";
        const QByteArray own =
            "---\n" + head +
            "meetingDuration: 60.0\nattendees: Ann, Bo\ntemplateId: \nsections: transcript, "
            "summary\nsource: recorder\n---\n\nnotes\n\n## Transcript\n\nfirst\n\n## Summary\n\n"
            "sum\n";
        // The new passage goes in after "first" and before the summary heading. The list of
        // sections stays as it was, since both sections were already there.
        QByteArray ownAfter = own;
        ownAfter.replace("updatedAt: 2025-03-14T09:00:00Z", "updatedAt: {now}");
        ownAfter.replace("first\n", "first\n\nheard\n");
        QTest::newRow("the store's own layout with a key of another program") << own << "passage" << ownAfter;
    }
    // Edits one note through its object and compares the file with the expected bytes, then its
    // mode and tags, and at last what it reads as.
    void aSaveChangesOnlyWhatWasEdited()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, edit);
        QFETCH(QByteArray, after);
        // The note takes the time of the edit from this clock, which stands still, so {now} is
        // known beforehand as 2026-02-03T10:00:00Z.
        ManualScheduler clock(QDateTime(QDate(2026, 2, 3), QTime(10, 0), Qt::UTC));
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-edit"));
        const QString path = dir + u'/' + kId + QStringLiteral(".md");
        writeBytes(path, before);
        // An unusual mode: a file made anew with common default rights would be 0644, and the loss
        // would show.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        const bool tagged = FileAttributes::set(path, FileAttributes::tags, "standup");
        // Some file systems have no such attributes. Only that failure is accepted, and the check
        // of the tags further down is then left out.
        QVERIFY(tagged || errno == ENOTSUP);
        MeetingNoteStorage storage(dir);
        const auto notes = storage.readAllNotes();
        QVERIFY(notes && notes->size() == 1);
        const MeetingNotePtr note = MeetingNote::fromStorage(notes->first().data, notes->first().fileName,
                                                             &storage, notes->first().digest);
        note->setClock(&clock);
        // Taken before the edit, so the other fields keep the values as listed; only the edited
        // one is updated below.
        MeetingNoteData expected = note->snapshot();
        QSignalSpy saved(note.get(), &MeetingNote::saved);
        if (edit == u"title") {
            note->updateTitle(QStringLiteral("New title"));
            expected.title = QStringLiteral("New title");
        } else if (edit == u"text") {
            note->updateContent(note->content() + QStringLiteral("\n\nmore"));
            expected.content = note->content();
        } else {
            note->addTranscript(QStringLiteral("heard"));
            expected.transcript = note->transcript();
        }
        QVERIFY(saved.wait());
        // The signal tells of one save; the folder is looked at only when no job is left that
        // could still touch it.
        storage.waitForIdle();
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{kId + QStringLiteral(".md")});
        const QByteArray written = readBytes(path);
        // The expected text becomes a pattern in which everything is literal. Escaping also puts
        // backslashes before the braces, so the placeholders are searched for in that form, and
        // the time put in is escaped too.
        QString pattern = QRegularExpression::escape(QString::fromUtf8(after));
        pattern.replace(QStringLiteral("\\{now\\}"), QStringLiteral("2026\\-02\\-03T10\\:00\\:00Z"));
        pattern.replace(QStringLiteral("\\{any\\}"), QStringLiteral("[0-9T:Z-]+"));
        // The pattern must cover the whole file. Unlike "$", "\z" does not let an extra line feed
        // at the end pass.
        QVERIFY2(QRegularExpression(QStringLiteral("\\A") + pattern + QStringLiteral("\\z"))
                     .match(QString::fromUtf8(written))
                     .hasMatch(),
                 written.constData());
        // Converting to QString drops a leading byte-order mark, so the comparison above cannot
        // see whether it is there; the raw bytes are compared for it.
        QCOMPARE(written.startsWith("\xEF\xBB\xBF"), before.startsWith("\xEF\xBB\xBF"));
        // The word struct is needed because stat is also the name of the function, and the empty
        // braces set all fields to zero.
        struct stat info
        {
        };
        QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
        // The mask takes away the bits for the kind of file and leaves the permissions with the
        // special bits.
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
        if (tagged)
            QCOMPARE(FileAttributes::get(path, FileAttributes::tags), QByteArray("standup"));
        const auto reread = storage.parseMeetingNoteFile(path);
        QVERIFY(reread);
        QCOMPARE(reread->data.title, expected.title);
        QCOMPARE(reread->data.content, expected.content);
        QCOMPARE(reread->data.transcript, expected.transcript);
        QCOMPARE(reread->data.summary, expected.summary);
    }

    // A link in the folder (the person's "latest.md") leads to a meeting-note file: an edit of that note, or
    // of the note listed through the link, leaves the link leading to a file that holds the note, and the
    // note listed through it.
    void aLinkToANoteFileStillLeadsToTheNoteAfterAnEdit_data()
    {
        QTest::addColumn<QString>("edited");
        QTest::newRow("the note of the file") << QStringLiteral("standup.md");
        QTest::newRow("the note listed through the link") << QStringLiteral("latest.md");
    }
    // The same steps run for either of the two listed notes; what must hold for the link
    // afterwards is the same.
    void aLinkToANoteFileStillLeadsToTheNoteAfterAnEdit()
    {
        QFETCH(QString, edited);
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-link"));
        writeBytes(dir + QStringLiteral("/standup.md"), "Monday\n");
        // The target is relative, so it is looked up from the folder of the link.
        QVERIFY(QFile::link(QStringLiteral("standup.md"), dir + QStringLiteral("/latest.md")));
        MeetingNoteStorage storage(dir);
        const auto notes = storage.readAllNotes();
        // The link is listed as a note of its own beside the file, which gives two entries for one
        // text.
        QVERIFY(notes && notes->size() == 2);
        const auto listed =
            std::find_if(notes->cbegin(), notes->cend(), [&](const auto& n) { return n.fileName == edited; });
        QVERIFY(listed != notes->cend());
        const MeetingNotePtr note =
            MeetingNote::fromStorage(listed->data, listed->fileName, &storage, listed->digest);
        QSignalSpy saved(note.get(), &MeetingNote::saved);
        note->updateContent(QStringLiteral("Monday\nTuesday"));
        QVERIFY(saved.wait());
        storage.waitForIdle();

        const QFileInfo link(dir + QStringLiteral("/latest.md"));
        QVERIFY(link.isSymLink());
        // Qt gives the target as an absolute path, so the expected path is made absolute as well.
        QCOMPARE(link.symLinkTarget(), QFileInfo(dir + QStringLiteral("/standup.md")).absoluteFilePath());
        // For a link, exists() asks about its target, so a link left dangling by a rename fails
        // here.
        QVERIFY(link.exists());
        const auto again = storage.readAllNotes();
        QVERIFY(again);
        QVERIFY(std::any_of(again->cbegin(), again->cend(),
                            [](const auto& n) { return n.fileName == u"latest.md"; }));
        QVERIFY(std::any_of(again->cbegin(), again->cend(),
                            [](const auto& n) { return n.data.content == u"Monday\nTuesday"; }));
        // Neither file holds an id, and a save would usually move such a note to a file named by
        // its id. Here standup.md keeps its name, so that the link goes on leading to the note.
        if (edited == u"standup.md") {
            QCOMPARE(note->lastSavedFilename(), QStringLiteral("standup.md"));
            QVERIFY(readBytes(dir + QStringLiteral("/latest.md")).contains("Monday\nTuesday"));
        }
    }

    // Files that are not UTF-8 text are listed as far as they read, marked damaged; what cannot be read at
    // all (a pipe) is skipped.
    void listsNewestFirstAndSkipsWhatItCannotRead()
    {
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-list"));
        MeetingNoteStorage missing(dir + QStringLiteral("/absent"));
        // A folder that does not exist gives an empty list and no error, and listing does not
        // create it.
        QCOMPARE(missing.readAllNotes()->size(), 0);
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/absent")));

        writeBytes(dir + QStringLiteral("/a.md"), noteText(kId, "2025-03-14T10:00:00Z", "A"));
        writeBytes(dir + QStringLiteral("/b.md"), noteText(kOtherId, "2025-03-14T11:00:00Z", "B"));
        // This file has the newest date but not the .md ending; if it were listed, it would come
        // first.
        writeBytes(dir + QStringLiteral("/c.txt"), noteText(QString(), "2025-03-14T12:00:00Z", "C"));
        // The bytes E9 and EF followed by plain characters are not valid UTF-8. The date is still
        // read: 09:00 puts this file behind the other two.
        writeBytes(dir + QStringLiteral("/bad.md"),
                   QByteArray("---\ntitle: caf\xe9\nupdatedAt: 2025-03-14T09:00:00Z\n---\n\nna\xefve"));
        // Opening a pipe to read waits until somebody writes, so a listing that just opened each
        // entry would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(dir + QStringLiteral("/pipe.md")).constData(), 0600), 0);
        MeetingNoteStorage storage(dir);
        const auto notes = storage.readAllNotes();
        QVERIFY(notes);
        QCOMPARE(notes->size(), 3);
        QCOMPARE(notes->at(0).data.content, QStringLiteral("B"));
        QCOMPARE(notes->at(1).data.content, QStringLiteral("A"));
        QVERIFY(!notes->at(0).damaged && !notes->at(1).damaged);
        QCOMPARE(notes->at(2).fileName, QStringLiteral("bad.md"));
        QVERIFY(notes->at(2).damaged);
        // Only the part before the bad byte is compared; what stands in its place is left open.
        QVERIFY(notes->at(2).data.content.startsWith(QStringLiteral("na")));
    }

    // A copy of a file carries its original's id; the copy gets its own, so saving it cannot overwrite.
    void aCopiedFileGetsItsOwnId()
    {
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-copy"));
        writeBytes(dir + u'/' + kId + QStringLiteral(".md"),
                   noteText(kId, "2025-03-14T10:00:00Z", "original"));
        // The copy has the later date, so it is listed first, and still it is the file named by
        // the id that keeps the id.
        writeBytes(dir + u'/' + kId + QStringLiteral(" copy.md"),
                   noteText(kId, "2025-03-14T11:00:00Z", "copy"));
        MeetingNoteStorage storage(dir);
        const auto notes = storage.readAllNotes();
        QVERIFY(notes);
        QCOMPARE(notes->size(), 2);
        QCOMPARE(notes->at(0).data.content, QStringLiteral("copy"));
        QVERIFY(notes->at(0).data.id != kId);
        QCOMPARE(notes->at(1).data.id, kId);
    }

    // A note whose id was made at load (its file names none, or one another file holds) is deleted with
    // its own file, and only that.
    void aNoteWithAnIdMadeAtLoadCanBeDeleted_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no id") << "plain.md" << QByteArray("hello\n## Summary\nS");
        QTest::newRow("the id of another file") << "copy.md" << noteText(kId, "2025-03-14T11:00:00Z", "copy");
    }
    // Each row puts one more file beside a note that rightly holds kId, finds it in the listing by
    // its name and deletes it.
    void aNoteWithAnIdMadeAtLoadCanBeDeleted()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, text);
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-made-id"));
        writeBytes(dir + u'/' + kId + QStringLiteral(".md"),
                   noteText(kId, "2025-03-14T10:00:00Z", "original"));
        writeBytes(dir + u'/' + fileName, text);
        MeetingNoteStorage storage(dir);
        const auto notes = storage.readAllNotes();
        QVERIFY(notes);
        QCOMPARE(notes->size(), 2);
        const auto made = std::find_if(notes->cbegin(), notes->cend(),
                                       [&](const auto& note) { return note.fileName == fileName; });
        QVERIFY(made != notes->cend());
        QVERIFY(made->idMadeAtLoad);
        QVERIFY(made->data.id != kId);
        // The file that has always held the id must not be marked, or its note would count as one
        // with a made id.
        QVERIFY(!std::find_if(notes->cbegin(), notes->cend(), [](const auto& note) {
                     return note.data.id == kId;
                 })->idMadeAtLoad);

        // The id alone could not lead to this file, so the name and the digest from the listing go
        // along. The answer is the name of the file that was removed.
        const auto removed = storage.removeNoteFile(made->data.id, made->fileName, made->digest);
        QVERIFY(removed);
        QCOMPARE(*removed, fileName);
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{kId + QStringLiteral(".md")});
    }

    // Another note quoting this note's id line is listed first; only the note's own file goes.
    void deleteRemovesOnlyTheNotesOwnFile()
    {
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-delete"));
        const QByteArray quoting = noteText(kOtherId, "2025-03-14T10:00:00Z", "see\nid: ");
        writeBytes(dir + QStringLiteral("/0-first.md"), quoting + kId.toLatin1() + '\n');
        writeBytes(dir + QStringLiteral("/renamed.md"), noteText(kId, "2025-03-14T10:00:00Z"));
        MeetingNoteStorage storage(dir);
        const auto notes = storage.readAllNotes();
        QVERIFY(notes);
        // The note is looked up by its id because its digest is needed: removal wants to know
        // which bytes are the note's.
        const auto listed = std::find_if(notes->cbegin(), notes->cend(),
                                         [](const auto& note) { return note.data.id == kId; });
        QVERIFY(listed != notes->cend());

        // The name the note was read from is gone: the scan finds the file by its front-matter id.
        const auto removed = storage.removeNoteFile(kId, QStringLiteral("old-name.md"), listed->digest);
        QVERIFY(removed);
        QCOMPARE(*removed, QStringLiteral("renamed.md"));
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("0-first.md")});

        // With nothing left to remove the call succeeds and gives an empty name, so deleting twice
        // does no harm. A folder that is missing altogether is an error instead.
        const auto again = storage.removeNoteFile(kId, {}, listed->digest);
        QVERIFY(again);
        QCOMPARE(*again, QString());
        MeetingNoteStorage missing(dir + QStringLiteral("/absent"));
        QVERIFY(!missing.removeNoteFile(kId, {}, listed->digest));
    }

    // A delete removes the note's file only while it holds what the note was read from or what was written
    // here; a file another program changed (or put out of reach) since is kept as it is.
    void deleteRemovesOnlyBytesKnownAsTheNotes_data()
    {
        QTest::addColumn<bool>("writtenHere");
        QTest::addColumn<QString>("otherProgram");
        QTest::addColumn<int>("refusal"); // 0: removed
        // The codes are stored as plain numbers so that one column can hold them together with 0
        // for a removal that succeeds.
        const int changed = int(MeetingNoteStorageError::changedOnDisk);
        const int unreadable = int(MeetingNoteStorageError::readFailed);
        QTest::newRow("read as listed") << false << QString() << 0;
        QTest::newRow("written here") << true << QString() << 0;
        QTest::newRow("read, then changed") << false << QStringLiteral("changes") << changed;
        QTest::newRow("written, then changed") << true << QStringLiteral("changes") << changed;
        QTest::newRow("read, then renamed") << false << QStringLiteral("renames") << 0;
        QTest::newRow("read, then renamed and changed")
            << false << QStringLiteral("renames, changes") << changed;
        // The file behind the link has the same bytes as the note that was read; the delete is
        // refused because of the link, not because of the content.
        QTest::newRow("read, then a link out of the folder in its place")
            << false << QStringLiteral("links") << unreadable;
        // The version read is left behind by the note's save: put back by its owner, it is the owner's.
        QTest::newRow("read, saved here, then the version read put back")
            << false << QStringLiteral("puts back") << changed;
    }

    // Works in three steps: the note gets its file by a write or a listing, another program acts
    // on it, and the delete is tried. After a refusal the entry must be just as it was before the
    // try.
    void deleteRemovesOnlyBytesKnownAsTheNotes()
    {
        QFETCH(bool, writtenHere);
        QFETCH(QString, otherProgram);
        QFETCH(int, refusal);
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-known-bytes"));
        const QString notesDir = dir + QStringLiteral("/notes");
        MeetingNoteStorage storage(notesDir);
        QString fileName;
        // Stays empty for a note written here, so the storage itself has to remember which bytes
        // it wrote.
        QByteArray readDigest;
        if (writtenHere) {
            MeetingNoteData data;
            data.id = kId;
            data.title = QStringLiteral("T");
            data.createdAt = data.updatedAt = utc("2025-03-14T10:00:00Z");
            const auto written = storage.writeNoteFile(data, {});
            QVERIFY(written);
            fileName = *written;
        } else {
            writeBytes(notesDir + QStringLiteral("/standup.md"), noteText(kId, "2025-03-14T10:00:00Z"));
            const auto notes = storage.readAllNotes();
            QVERIFY(notes);
            QCOMPARE(notes->size(), 1);
            fileName = notes->first().fileName;
            readDigest = notes->first().digest;
        }
        // The note object asking: its saves and its removal stand on the same version.
        const quint64 incarnation = 7;
        if (otherProgram == u"puts back") {
            const QString path = notesDir + u'/' + fileName;
            const QByteArray read = readBytes(path);
            const auto parsed = storage.parseMeetingNoteFile(path);
            QVERIFY(parsed);
            MeetingNoteData typed = parsed->data;
            typed.content = QStringLiteral("typed here");
            const auto saved =
                storage.saveNoteFile(typed, fileName, readDigest, utc("2025-03-14T11:00:00Z"), incarnation);
            QVERIFY(saved && !saved->keptBeside);
            // These bytes match the digest from the listing, but the save has since put others in
            // their place. Matching the listing is no longer enough, and the delete has to be
            // refused.
            writeBytes(notesDir + u'/' + saved->fileName, read);
            fileName = saved->fileName;
        }
        QString onDisk = fileName;
        // The column is searched for words, so "renames, changes" does both. The path is built
        // after the rename, and the change then goes to the moved file.
        if (otherProgram.contains(u"renames")) {
            onDisk = QStringLiteral("moved.md");
            QVERIFY(QFile::rename(notesDir + u'/' + fileName, notesDir + u'/' + onDisk));
        }
        const QString path = notesDir + u'/' + onDisk;
        if (otherProgram.contains(u"changes")) {
            writeBytes(path, noteText(kId, "2025-03-15T08:00:00Z", "newer"));
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        }
        if (otherProgram == u"links") {
            writeBytes(dir + QStringLiteral("/outside.md"), noteText(kId, "2025-03-14T10:00:00Z"));
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(dir + QStringLiteral("/outside.md"), path));
        }
        // Taken right before the delete, as the state that a refusal has to leave. For the link
        // row this reads the file outside the folder.
        const QByteArray bytes = readBytes(path);
        const QFile::Permissions mode = QFileInfo(path).permissions();

        QString changedFile;
        // The name passed is the one the note last knew. After a rename it leads nowhere, and the
        // file is found by its id.
        const auto removed = storage.removeNoteFile(kId, fileName, readDigest, &changedFile, incarnation);
        if (refusal == 0) {
            QVERIFY2(removed, qPrintable(removed ? QString() : removed.error().message));
            QCOMPARE(*removed, onDisk);
            // With the System filter, broken links and special files are listed as well, so
            // nothing at all may be left.
            QCOMPARE(QDir(notesDir).entryList(QDir::Files | QDir::System), QStringList());
            return;
        }
        QVERIFY(!removed);
        QCOMPARE(removed.error().code, refusal);
        // The message names the file as it is called now, so the person can find it even after a
        // rename.
        QVERIFY2(removed.error().message.contains(onDisk), qPrintable(removed.error().message));
        // The name is handed out only when the content has changed; for a file that cannot be read
        // it stays empty.
        QCOMPARE(changedFile, refusal == int(MeetingNoteStorageError::changedOnDisk) ? onDisk : QString());
        QCOMPARE(QFileInfo(path).isSymLink(), otherProgram == u"links");
        QCOMPARE(readBytes(path), bytes);
        QCOMPARE(QFileInfo(path).permissions(), mode);
    }

    // Saves handed over in a burst end with the newest state on disk, whatever the thread timing.
    void aBurstOfSavesEndsWithTheNewestState()
    {
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-burst"));
        MeetingNoteStorage storage(dir);
        const MeetingNotePtr note =
            MeetingNote::create(QStringLiteral("t"), {}, QDateTime::currentDateTimeUtc(),
                                QDateTime::currentDateTimeUtc(), &storage);
        // The loop never goes back to the event loop, so the results of earlier saves wait while
        // newer states are handed over.
        for (int i = 0; i < 200; ++i)
            note->updateContent(QString::number(i));
        storage.waitForIdle();
        // Results that the writer queued for this thread are delivered here, before the file is
        // compared.
        QCoreApplication::processEvents();
        const auto read = storage.parseMeetingNoteFile(*storage.fileURL(note->id()));
        QVERIFY(read);
        QCOMPARE(read->data.content, QStringLiteral("199"));
    }

    // A meeting-note file replaced by a link or a pipe is not written through: the write fails and says why,
    // and the entry and what a link leads to stay as they were.
    void aFileThatIsALinkOrAPipeIsLeftAsItIs_data() { UnsafeEntry::addRows(); }

    void aFileThatIsALinkOrAPipeIsLeftAsItIs()
    {
        QFETCH(QString, entry);
        QFETCH(QString, why);
        const QString root = TestServices::scratchDir(QStringLiteral("meeting-file-link"));
        const QString dir = root + QStringLiteral("/LocalMeetingNotes");
        // The unusual entry takes the very name the note would be saved under, and leads to, or
        // stands in for, a note with the other id.
        const UnsafeEntry unsafe(entry, dir + u'/' + kId + QStringLiteral(".md"), root,
                                 noteText(kOtherId, "2025-03-14T10:00:00Z"));
        QVERIFY(unsafe.isMade());

        MeetingNoteStorage storage(dir);
        MeetingNoteData data;
        data.id = kId;
        data.title = QStringLiteral("Standup");
        // No earlier file name is given, so the write goes straight to the name made from the id.
        const auto written = storage.writeNoteFile(data, {});
        QVERIFY(!written);
        QVERIFY2(written.error().message.contains(why), qPrintable(written.error().message));
        QVERIFY2(unsafe.changes().isEmpty(), qPrintable(unsafe.changes()));
    }

    // A write that fails does not make the new name the note's file, so the next save still removes the old.
    void aFailedWriteKeepsTheOldFileName()
    {
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-failed"));
        writeBytes(dir + QStringLiteral("/x.md"), "plain");
        MeetingNoteStorage storage(dir);
        const auto notes = storage.readAllNotes();
        // The note was read from x.md, which has no id, so its first save has to write a new name
        // and then remove the old one.
        const MeetingNotePtr note = MeetingNote::fromStorage(notes->first().data, notes->first().fileName,
                                                             &storage, notes->first().digest);
        // A folder where the note's file should go makes the write fail.
        QVERIFY(QDir().mkpath(dir + u'/' + note->id() + QStringLiteral(".md")));
        QSignalSpy failed(note.get(), &MeetingNote::saveFailed);
        note->save();
        QVERIFY(failed.wait());
        // The note must still know its old file. If it had taken the new name, the next save would
        // leave x.md behind as a second note.
        QCOMPARE(note->lastSavedFilename(), QStringLiteral("x.md"));

        // Once the empty folder is gone, the same save can succeed without any edit in between.
        QVERIFY(QDir().rmdir(dir + u'/' + note->id() + QStringLiteral(".md")));
        QSignalSpy saved(note.get(), &MeetingNote::saved);
        note->save();
        QVERIFY(saved.wait());
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{note->id() + QStringLiteral(".md")});
    }

    // Template output often has its own "## Summary" heading; the file says which sections follow the
    // content.
    void headingsInTheContentStayThere_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("summary");
        // The file names no sections here, so the heading is read as part of the content although
        // it looks like the start of a summary.
        QTest::newRow("summary heading, no summary") << "## Summary\nShipped it."
                                                     << ""
                                                     << "";
        // Each heading appears twice in the file, and the pair that follows the content has to be
        // taken as the sections.
        QTest::newRow("both headings, both sections") << "## Transcript\nx\n## Summary\ny"
                                                      << "t"
                                                      << "s";
        // Only the summary is named as a section, so the transcript heading remains content.
        QTest::newRow("transcript heading, summary only") << "## Transcript\nx"
                                                          << ""
                                                          << "s";
    }
    void headingsInTheContentStayThere()
    {
        QFETCH(QString, content);
        QFETCH(QString, transcript);
        QFETCH(QString, summary);
        MeetingNoteData data;
        data.id = kId;
        data.title = QStringLiteral("T");
        data.content = content;
        data.transcript = transcript;
        data.summary = summary;
        // Whole seconds, because the file keeps no fractions and the whole data is compared below.
        data.createdAt = data.updatedAt = utc("2025-03-14T09:26:53Z");
        const QString text = QString::fromUtf8(MeetingNoteFile::serialize(data));
        QCOMPARE(MeetingNoteFile::parse(text, {}, QDateTime::currentDateTimeUtc()), data);
    }

    // Killed at any moment while a meeting is being written, the note's file still reads whole, with every
    // passage whose save had completed.
    void aKillWhileWritingLeavesTheLastCompletedSave()
    {
        const QString dir = TestServices::scratchDir(QStringLiteral("meeting-file-kill"));
        QProcess writer;
        writer.start(TestServices::buildDir() + QStringLiteral("/tests/meetings/meeting-note-crash-writer"),
                     {dir, kId});
        QVERIFY(writer.waitForStarted());
        int saved = 0;
        QByteArray output;
        // The wait gives false after 30 seconds without output or when the program ends, so a
        // writer that is stuck or has failed ends the loop and fails the check below it.
        while (saved < 40 && writer.waitForReadyRead(30000)) {
            output += writer.readAllStandardOutput();
            // A read can end within a line, so all output so far is split again each time. A
            // number cut short, as 1 for 12, is never greater than the full one, and taking the
            // maximum corrects it with the next read.
            const QList<QByteArray> lines = output.split('\n');
            for (const QByteArray& line : lines) {
                if (line.startsWith("saved "))
                    saved = std::max(saved, line.mid(6).toInt());
            }
        }
        QVERIFY2(saved >= 40, output.constData());
        writer.kill(); // SIGKILL
        QVERIFY(writer.waitForFinished(10000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        MeetingNoteStorage storage(dir);
        const auto notes = storage.readAllNotes();
        QVERIFY(notes);
        // Whatever an interrupted save may leave in the folder must not be listed as a second
        // note.
        QCOMPARE(notes->size(), 1);
        const MeetingNoteData data = notes->first().data;
        QCOMPARE(data.id, kId);
        QCOMPARE(data.content, QStringLiteral("Notes written before the meeting."));
        // Passages after the last one reported may be there or not. The space after the number
        // matters: "passage 1 " is not found in "passage 12 ".
        for (int n = 1; n <= saved; ++n)
            QVERIFY2(data.transcript.contains(QStringLiteral("passage %1 ").arg(n)),
                     qPrintable(QString::number(n)));
    }

    // On a full disk a meeting note's save fails once and the earlier file stays as it was;
    // with room again the next save writes everything, the passage that could not be written included.
    void aFullDiskKeepsTheEarlierFileAndSaysSoOnce()
    {
        const QString root = TestServices::scratchDir(QStringLiteral("meeting-file-full"));
        SmallDisk disk(root);
        if (!disk.isMounted())
            QSKIP(SmallDisk::unavailable);
        const QString dir = root + QStringLiteral("/LocalMeetingNotes");
        {
            // The storage lives in an inner block, so its thread and files are done with before
            // the small disk goes.
            MeetingNoteStorage storage(dir);
            const MeetingNotePtr note = MeetingNote::create(QStringLiteral("Full"), QStringLiteral("before"),
                                                            QDateTime::currentDateTimeUtc(),
                                                            QDateTime::currentDateTimeUtc(), &storage);
            QSignalSpy saved(note.get(), &MeetingNote::saved);
            QSignalSpy failed(note.get(), &MeetingNote::saveFailed);
            note->save();
            QVERIFY(saved.wait());
            const QString file = dir + u'/' + note->id() + QStringLiteral(".md");
            QFile original(file);
            QVERIFY(original.open(QIODevice::ReadOnly));
            // The bytes of the completed save, against which the file is compared after the
            // failure.
            const QByteArray earlier = original.readAll();
            original.close();

            QVERIFY(disk.fill());
            // Adding the passage starts a save by itself. Its 100,000 characters need room that
            // the full disk does not have.
            note->addTranscript(QString(100'000, u'x'));
            QVERIFY(failed.wait());
            QCOMPARE(failed.size(), 1);
            // The person is told why.
            QVERIFY2(failed.first().at(1).toString().contains(QStringLiteral("No space left on device")),
                     qPrintable(failed.first().at(1).toString()));
            // Opening again goes by the path, so this reads whatever file has that name now and
            // not the one opened before.
            QVERIFY(original.open(QIODevice::ReadOnly));
            QCOMPARE(original.readAll(), earlier);
            original.close();
            // Hidden files are listed too, so a half-written temporary file left by the failed
            // save would show.
            QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{note->id() + ".md"});

            QVERIFY(disk.makeRoom());
            // No separate retry is asked for. The note kept the long passage in memory, and the
            // save of this next one writes both.
            note->addTranscript(QStringLiteral("after"));
            QVERIFY(saved.wait());
            storage.waitForIdle();
            const auto stored = storage.parseMeetingNoteFile(file);
            QVERIFY(stored);
            QCOMPARE(stored->data.transcript, QString(100'000, u'x') + QStringLiteral("\n\nafter"));
            // The count has not moved, so the failure was told once and the later save added no
            // other.
            QCOMPARE(failed.size(), 1);
        }
    }

    // Passages are kept as heard and join with an empty line; a passage with nothing to read in it (the
    // recogniser heard no words) adds nothing, not even a line.
    void transcriptPassagesJoinWithAnEmptyLine_data()
    {
        QTest::addColumn<QStringList>("passages");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<int>("changes");
        // The blanks around a passage are kept, and two line feeds go between passages: " first ",
        // an empty line, "second".
        QTest::newRow("as heard") << QStringList{QStringLiteral(" first "), QStringLiteral("second")}
                                  << QStringLiteral(" first \n\nsecond") << 2;
        QTest::newRow("empty between")
            << QStringList{QStringLiteral("first"), QString(), QStringLiteral("second")}
            << QStringLiteral("first\n\nsecond") << 2;
        // A passage of nothing but blanks, tabs and line feeds counts as empty.
        QTest::newRow("blank between")
            << QStringList{QStringLiteral("first"), QStringLiteral(" \n\t "), QStringLiteral("second")}
            << QStringLiteral("first\n\nsecond") << 2;
        // The separator depends on text already being there, so the transcript does not begin with
        // an empty line.
        QTest::newRow("empty first") << QStringList{QString(), QStringLiteral("first")}
                                     << QStringLiteral("first") << 1;
        QTest::newRow("nothing heard") << QStringList{QStringLiteral(" "), QString()} << QString() << 0;
    }
    void transcriptPassagesJoinWithAnEmptyLine()
    {
        QFETCH(QStringList, passages);
        QFETCH(QString, transcript);
        QFETCH(int, changes);
        // Without a storage the note lives in memory only, so this tests the joining alone.
        const MeetingNotePtr note =
            MeetingNote::create(QStringLiteral("t"), {}, QDateTime::currentDateTimeUtc(),
                                QDateTime::currentDateTimeUtc(), nullptr);
        QSignalSpy changed(note.get(), &MeetingNote::transcriptChanged);
        for (const QString& passage : std::as_const(passages))
            note->addTranscript(passage);
        QCOMPARE(note->transcript(), transcript);
        // A passage that adds nothing sends no signal either: three passages with an empty one
        // between them give two changes.
        QCOMPARE(changed.size(), changes);
    }

    // A look at a note's file joins a job of that note still waiting (a save, which looks itself) and never
    // takes its place: the save's words reach the disk. A save after a waiting look takes the look's place. A
    // removal takes the place of a waiting save, and a save handed over while a removal waits joins it: the
    // file of a deleted note never comes back.
    void jobsOfOneNoteMeetInTheLine_data()
    {
        // Each row lists the jobs in the order they are handed over and the single one that may
        // run.
        QTest::addColumn<QStringList>("jobs");
        QTest::addColumn<QString>("ran");
        const QString save = QStringLiteral("save");
        const QString look = QStringLiteral("look");
        const QString removal = QStringLiteral("removal");
        QTest::newRow("a save waits, then a look") << QStringList{save, look} << save;
        QTest::newRow("a look waits, then a save") << QStringList{look, save} << save;
        QTest::newRow("a save waits, then a removal") << QStringList{save, removal} << removal;
        QTest::newRow("a removal waits, then a save") << QStringList{removal, save} << removal;
        // Neither the look nor the save gets past a waiting removal, so three jobs end as one.
        QTest::newRow("a removal waits, then a look and a save")
            << QStringList{removal, look, save} << removal;
    }
    // The jobs share one key and wait behind a blocked one, so how they are merged does not depend
    // on the timing of the threads.
    void jobsOfOneNoteMeetInTheLine()
    {
        QFETCH(QStringList, jobs);
        QFETCH(QString, ran);
        MeetingNoteWriter writer;
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        // Holds the thread, so that what follows waits in the line.
        writer.submit(QString(),
                      [open] {
                          open.wait();
                          return Result<QString>(QString());
                      },
                      {});
        QStringList done;
        QStringList answers;
        for (const QString& job : std::as_const(jobs)) {
            const MeetingNoteWriter::Kind kind = job == u"look"      ? MeetingNoteWriter::Kind::look
                                                 : job == u"removal" ? MeetingNoteWriter::Kind::removal
                                                                     : MeetingNoteWriter::Kind::write;
            writer.submit(
                QStringLiteral("note"),
                [&done, job] {
                    // This runs on the writer's thread. The list is read only after waitForIdle,
                    // when no job can add to it any more.
                    done.append(job);
                    return Result<QString>(job);
                },
                [&answers](const Result<QString>& result) { answers.append(result.value_or(QString())); },
                kind);
        }
        gate.set_value();
        // Both lists are compared right after this call, so by its return the job must have run
        // and the answers must have been delivered.
        writer.waitForIdle();
        QCOMPARE(done, QStringList{ran});
        // Every job handed over hears the outcome of the one that ran.
        QCOMPARE(answers, QStringList(jobs.size(), ran));
    }
};

// Nothing here needs a window, so a QCoreApplication is enough and the tests run without a
// display; its event loop delivers the signals of the saves.
QTEST_GUILESS_MAIN(MeetingNoteFileTest)
#include "tst_meeting_note_file.moc"
