/*
 * Checks how templates are written, listed, edited and deleted as text files, by putting bytes
 * into a scratch folder, running TemplateStorage over it and comparing the bytes, modes and
 * listings that come out. Many tests take the same path: write() a file, often from validFile(),
 * list the folder, edit a listed value, save or delete it, and read() the result. The order
 * counts, because the storage holds a file against what it last read or wrote: another program's
 * change is played between the listing and the save. init() only sets the folder's path, so a test
 * that puts files there makes the folder first.
 */
#include "FileAttributes.h"
#include "TestServices.h"
#include "paths/AppPaths.h"
#include "templates/TemplateStorage.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The "Z" or offset in the text decides the time zone; a text without one would be read as local
// time and make the expected files depend on the machine.
QDateTime utc(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

// Id and times are fixed, so a saved file can be compared byte for byte. The sections' ids are not
// set here, and a test that compares with a value read back has to carry them over first. The line
// feed in the context is there to be escaped.
MeetingNoteTemplate designReview()
{
    return MeetingNoteTemplate{
        false,
        QUuid::fromString(QStringLiteral("6F1C2A9E-0B7D-4C3A-9E51-2D8B4A7C1F03")),
        QStringLiteral("Design Review"),
        QStringLiteral("\U0001F3A8"),
        QStringLiteral("Weekly review of the UI work\nBring screenshots."),
        {TemplateSection::make(QStringLiteral("Decisions"), QStringLiteral("What was agreed")),
         TemplateSection::make(QStringLiteral("Follow-ups"), QStringLiteral("Owner and due date"))},
        utc(QStringLiteral("2025-03-01T09:30:00Z")),
        utc(QStringLiteral("2025-03-02T16:45:10Z"))};
}

// Cuts an existing file to nothing and writes into it in place, so its mode stays. The bytes are
// flushed when `file` goes out of scope, before the caller goes on to list the folder.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives an empty array for an empty file and for one that cannot be opened alike; a comparison
// with bytes that are not empty fails for both. A link is followed, so the bytes are those of the
// file it leads to.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short file that can be listed when its three values are good; tests also pass bad ones to get
// a file with a single fault. The arguments are filled in together, so a "%" in a name is not
// taken for a place to fill. The text comes out as UTF-8, with line feeds and one at the end.
QByteArray validFile(const QString& id, const QString& name, const QString& updatedAt)
{
    return QStringLiteral(
               "---\nid: %1\nname: %2\nemoji: x\ncreatedAt: 2025-01-01T00:00:00Z\nupdatedAt: %3\n---\n"
               "context: c\nsections:\n")
        .arg(id, name, updatedAt)
        .toUtf8();
}

// Keeps the order of the list, so that one comparison checks both which templates were listed and
// how they were sorted.
QStringList names(const QList<MeetingNoteTemplate>& templates)
{
    QStringList result;
    for (const auto& value : templates)
        result.append(value.name);
    return result;
}

} // namespace

// A slot whose name ends in _data fills the table for the slot of the same name, which then runs
// once for each row; init() runs before each of these runs.
class TemplateFilesTest : public QObject
{
    Q_OBJECT

    QString m_dir;

private Q_SLOTS:
    void init()
    {
        // Only the path is set, the folder itself is not made: writesTheDocumentedLayout saves
        // straight away and so also shows that the storage creates it.
        m_dir = TestServices::scratchDir(QStringLiteral("template-files")) + QStringLiteral("/Templates");
    }

    void writesTheDocumentedLayout()
    {
        TemplateStorage storage(m_dir);
        QVERIFY(storage.saveTemplate(designReview()).has_value());
        // The id stands in upper case without braces and the times in UTC with whole seconds. The
        // line feed of the context becomes a backslash and an "n", which keeps the value on one
        // line. No line end follows the last description.
        const QByteArray expected = "---\n"
                                    "id: 6F1C2A9E-0B7D-4C3A-9E51-2D8B4A7C1F03\n"
                                    "name: Design Review\n"
                                    "emoji: \xF0\x9F\x8E\xA8\n"
                                    "createdAt: 2025-03-01T09:30:00Z\n"
                                    "updatedAt: 2025-03-02T16:45:10Z\n"
                                    "---\n"
                                    "context: Weekly review of the UI work\\nBring screenshots.\n"
                                    "sections:\n"
                                    "  - title: Decisions\n"
                                    "    description: What was agreed\n"
                                    "  - title: Follow-ups\n"
                                    "    description: Owner and due date";
        QCOMPARE(read(m_dir + QStringLiteral("/template-6F1C2A9E-0B7D-4C3A-9E51-2D8B4A7C1F03.md")), expected);

        const auto loaded = storage.loadTemplates();
        QVERIFY(loaded.has_value());
        QCOMPARE(loaded->size(), 1);
        MeetingNoteTemplate back = loaded->first();
        MeetingNoteTemplate original = designReview();
        // The file holds no section ids, so reading gives the sections new ones. They are set to
        // the original's before the whole values are compared.
        QVERIFY(back.sections[0].id != original.sections[0].id);
        for (int i = 0; i < back.sections.size(); ++i)
            back.sections[i].id = original.sections[i].id;
        QCOMPARE(back, original);
    }

    void emptySectionsEndWithOneLineFeed()
    {
        TemplateStorage storage(m_dir);
        MeetingNoteTemplate value = designReview();
        value.sections.clear();
        QVERIFY(storage.saveTemplate(value).has_value());
        // Without sections the line feed after "sections:" is the end of the file, whereas a file
        // with sections ends right after the last description.
        QVERIFY(read(m_dir + u'/' + TemplateStorage::fileName(value.id)).endsWith("\nsections:\n"));
        QCOMPARE(storage.loadTemplates()->first().sections.size(), 0);
    }

    void hostileTextsRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QString>("text");
        const QString otherId = QStringLiteral("11111111-2222-3333-4444-555555555555");
        // "C:\new" holds a backslash followed by "n", the same two characters that stand for a
        // line feed in the file. If the backslash were written as it is, the name would come back
        // as "C:", a line feed and "ew".
        QTest::newRow("windows path") << QStringLiteral("C:\\new") << QStringLiteral("\U0001F9E0")
                                      << QStringLiteral("C:\\new\\temp and \\\\server");
        // Written raw, the name would put a second "id:" line into the header and the context
        // would add a section titled "phantom". The checks of the id and of the number of sections
        // would show either.
        QTest::newRow("line feed injects id") << QStringLiteral("x\nid: ") + otherId << QStringLiteral("a\nb")
                                              << QStringLiteral("one\n  - title: phantom\ntwo");
        // A single carriage return and a pair with a line feed have to come back as they were, not
        // turned into line feeds.
        QTest::newRow("carriage returns")
            << QStringLiteral("a\rb") << QStringLiteral("e") << QStringLiteral("dos\r\nline\rold mac");
        // Values that look like the file's own structure: a fence as the name, a bare colon as the
        // emoji, and a sections line, a fence and a context line inside the context.
        QTest::newRow("colons and fences")
            << QStringLiteral("---") << QStringLiteral(":") << QStringLiteral("sections:\n---\ncontext: x");
        // A backslash at the end of a value has nothing after it on its line; it must neither get
        // lost nor take in the line end.
        QTest::newRow("trailing backslash")
            << QStringLiteral("end\\") << QStringLiteral("\\") << QStringLiteral("ends with \\");
        // Two characters outside the basic plane with a joiner between them, five UTF-16 units in
        // all, have to stay together as one emoji.
        QTest::newRow("joined emoji")
            << QStringLiteral("Hiring") << QStringLiteral("\U0001F9D1\u200D\U0001F4BC")
            << QStringLiteral("\u2022 bullet \u2013 dash");
    }

    void hostileTextsRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, emoji);
        QFETCH(QString, text);
        TemplateStorage storage(m_dir);
        MeetingNoteTemplate value = designReview();
        value.name = name;
        value.emoji = emoji;
        value.context = text;
        // The text is tried as a title and as a description. The second section shows that the
        // first one ended where it should: a line break taken literally would change the number of
        // sections or what they hold.
        value.sections = {TemplateSection::make(text, text),
                          TemplateSection::make(QStringLiteral("last"), text)};
        QVERIFY(storage.saveTemplate(value).has_value());

        const auto loaded = storage.loadTemplates();
        QVERIFY(loaded.has_value());
        QCOMPARE(loaded->size(), 1);
        const MeetingNoteTemplate& back = loaded->first();
        QCOMPARE(back.id, value.id);
        QCOMPARE(back.name, name);
        QCOMPARE(back.emoji, emoji);
        QCOMPARE(back.context, text);
        QCOMPARE(back.sections.size(), 2);
        QCOMPARE(back.sections[0].title, text);
        QCOMPARE(back.sections[0].description, text);
        QCOMPARE(back.sections[1].description, text);
    }

    void otherLineBreaksBecomeLineFeeds()
    {
        // The separators U+2028 and U+0085 do not survive the round trip but come back as line
        // feeds, unlike the carriage returns in hostileTextsRoundTrip.
        QCOMPARE(TemplateStorage::unescape(TemplateStorage::escape(QStringLiteral("a\u2028b\u0085c"))),
                 QStringLiteral("a\nb\nc"));
        // Files from before backslashes were escaped read as they did.
        QCOMPARE(TemplateStorage::unescape(QStringLiteral("a\\nb \\t c\\")), QStringLiteral("a\nb \\t c\\"));
    }

    // Eleven files go in and three are listed, by updatedAt from June over March to January. Each
    // of the others breaks one rule of the format or of the file name.
    void listingSkipsBadFilesAndSortsNewestFirst()
    {
        QDir().mkpath(m_dir);
        const QString a = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
        write(m_dir + QStringLiteral("/template-old.md"),
              validFile(a, QStringLiteral("Old"), QStringLiteral("2025-01-01T00:00:00Z")));
        // Neither the file's name nor the case of the id matters for listing: "notes.md" with a
        // lower-case id is taken like the others.
        write(m_dir + QStringLiteral("/notes.md"),
              validFile(QStringLiteral("aaaaaaaa-0000-0000-0000-000000000002"),
                        QStringLiteral("Lower-case id"), QStringLiteral("2025-06-01T00:00:00Z")));
        // An offset other than "Z" is accepted. Midnight of 1 March at +02:00 is 22:00 UTC on 28
        // February, which still sorts between June and January.
        write(m_dir + QStringLiteral("/z.md"),
              validFile(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003"), QStringLiteral("Offset"),
                        QStringLiteral("2025-03-01T00:00:00+02:00")));
        write(m_dir + QStringLiteral("/no-id.md"), "---\nname: x\ncreatedAt: 2025-01-01T00:00:00Z\n"
                                                   "updatedAt: 2025-01-01T00:00:00Z\n---\n");
        write(m_dir + QStringLiteral("/bad-id.md"),
              validFile(QStringLiteral("not-a-uuid"), QStringLiteral("x"),
                        QStringLiteral("2025-01-01T00:00:00Z")));
        // A time with a fraction of a second is refused. The id is the one of template-old.md, but
        // that alone would not keep the file out: a copy is listed under an id of its own, as
        // aCopyOfATemplateNeverTakesAnotherFilesPlace shows.
        write(m_dir + QStringLiteral("/fraction.md"),
              validFile(a, QStringLiteral("x"), QStringLiteral("2025-01-01T00:00:00.000Z")));
        // mid(4) cuts off the first three dashes and their line feed, so the header has no opening
        // fence.
        write(m_dir + QStringLiteral("/no-fence.md"),
              validFile(a, QStringLiteral("x"), QStringLiteral("2025-01-01T00:00:00Z")).mid(4));
        // The header starts but no second fence closes it.
        write(m_dir + QStringLiteral("/unclosed.md"), "---\nid: " + a.toUtf8() + "\nname: x\n");
        // Three bytes without a line end: a fence with nothing to follow, the shortest input that
        // looks like the start of a template.
        write(m_dir + QStringLiteral("/fence.md"), "---");
        // The content is good; only the capital letters of the ending keep it out, so the ending
        // is compared with its case.
        write(m_dir + QStringLiteral("/upper.MD"),
              validFile(a, QStringLiteral("x"), QStringLiteral("2025-01-01T00:00:00Z")));
        // validFile() writes the accented letter as the two bytes C3 A9. Putting the single byte
        // E9 in their place makes the file Latin-1 text, which is not valid UTF-8.
        write(m_dir + QStringLiteral("/latin1.md"),
              validFile(a, QStringLiteral("caf\xE9"), QStringLiteral("2025-01-01T00:00:00Z"))
                  .replace("caf\xC3\xA9", "caf\xE9"));

        TemplateStorage storage(m_dir);
        const auto loaded = storage.loadTemplates();
        QVERIFY(loaded.has_value());
        QCOMPARE(names(*loaded), (QStringList{QStringLiteral("Lower-case id"), QStringLiteral("Offset"),
                                              QStringLiteral("Old")}));
        // A file that is passed over stays on disk, so a person can still repair it.
        QVERIFY(QFile::exists(m_dir + QStringLiteral("/no-id.md")));
    }

    // Two files with one id (a copy), or a copy beside its template's own file that cannot be read: the file
    // named after the id keeps it, the copy is listed under an id of its own, and saving either never
    // writes over or removes the other's file.
    void aCopyOfATemplateNeverTakesAnotherFilesPlace_data()
    {
        QTest::addColumn<bool>("ownReadable");
        QTest::newRow("beside its template") << true;
        QTest::newRow("beside a template file that is not UTF-8 text") << false;
    }
    void aCopyOfATemplateNeverTakesAnotherFilesPlace()
    {
        QFETCH(bool, ownReadable);
        QDir().mkpath(m_dir);
        const QString id = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000001");
        // The file named after the id is the one that has the right to it, whichever of the two
        // was changed later.
        const QString own = m_dir + u'/' + TemplateStorage::fileName(QUuid::fromString(id));
        const QString copy = m_dir + QStringLiteral("/copy of it.md");
        QByteArray ownBytes =
            validFile(id, QStringLiteral("Original"), QStringLiteral("2025-01-01T00:00:00Z"));
        // E9 opens a sequence of three bytes in UTF-8 and the "l" after it cannot continue one, so
        // the file cannot be read as text although its name still claims the id.
        if (!ownReadable)
            ownBytes.replace("Original", "Origin\xe9l");
        write(own, ownBytes);
        write(copy, validFile(id, QStringLiteral("Copy"), QStringLiteral("2025-02-01T00:00:00Z")));

        TemplateStorage storage(m_dir);
        auto loaded = storage.loadTemplates();
        // An unreadable file is missing from the list but counted among the problems, so listed
        // templates and problems add up to the two files in both rows.
        QCOMPARE(loaded->size(), ownReadable ? 2 : 1);
        QCOMPARE(storage.loadProblems().size(), ownReadable ? 0 : 1);
        // The copy's updatedAt is a month later than the original's, so it comes first in a list
        // sorted newest first and the original comes last.
        MeetingNoteTemplate copied = loaded->first();
        QCOMPARE(copied.name, QStringLiteral("Copy"));
        // The id stays taken even when the file named after it cannot be read. Under the same id,
        // a save of the copy would go to that file and destroy bytes a person may still want back.
        QVERIFY(copied.id != QUuid::fromString(id));
        copied.name = QStringLiteral("Copy edited");
        QVERIFY(storage.saveTemplate(copied).has_value());
        // The save moved the copy to a file named after its new id: the other template's file has
        // the same bytes as before and "copy of it.md" is gone.
        QCOMPARE(read(own), ownBytes);
        QVERIFY(!QFile::exists(copy));
        if (ownReadable) {
            // Saved after the copy, so that each of the two saves has had the chance to hit the
            // other's file; the listing below must still show both edits.
            MeetingNoteTemplate original = loaded->last();
            QCOMPARE(original.id, QUuid::fromString(id));
            original.name = QStringLiteral("Original edited");
            QVERIFY(storage.saveTemplate(original).has_value());
        }
        loaded = storage.loadTemplates();
        QStringList listed = names(*loaded);
        // Sorted by name, so the comparison does not depend on the order in which the two are
        // listed.
        listed.sort();
        QCOMPARE(listed, ownReadable
                             ? (QStringList{QStringLiteral("Copy edited"), QStringLiteral("Original edited")})
                             : QStringList{QStringLiteral("Copy edited")});
        if (!ownReadable)
            QCOMPARE(read(own), ownBytes);
    }

    // A template file written by hand or by another program, its own or a copy of another's: listing it, at
    // this start and the next, writes nothing to it, and it keeps its id. A save in the application changes
    // only the template's own lines: other keys and their order, other lines before the sections, the line
    // ends and the file's mode stay, also where a copy moves to a file of its own id.
    void aPersonsTemplateFileKeepsWhatTheTemplateDoesNotOwn_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("its own file") << false;
        QTest::newRow("a copy of another template's file") << true;
    }
    void aPersonsTemplateFileKeepsWhatTheTemplateDoesNotOwn()
    {
        QFETCH(bool, copy);
        QDir().mkpath(m_dir);
        // With this mask a new file comes out as 0600 at most. A saved file with mode 0644
        // therefore got it from the old file and not from the defaults. The guard puts the mask
        // back also when a check returns early, as it holds for the whole process.
        const mode_t umask = ::umask(077);
        const auto restore = qScopeGuard([umask] { ::umask(umask); });
        const QString id = QStringLiteral("EEEEEEEE-0000-0000-0000-000000000001");
        const QString own = m_dir + u'/' + TemplateStorage::fileName(QUuid::fromString(id));
        // Each oddity is looked for again in the saved bytes: CR LF line ends, the keys "author"
        // and "tags" that the template has no field for, a line of text between header and
        // context, and no line end after the last description.
        const QByteArray handMade(
            "---\r\nid: EEEEEEEE-0000-0000-0000-000000000001\r\nname: Standup\r\nauthor: Ann\r\n"
            "emoji: x\r\ncreatedAt: 2025-01-01T00:00:00Z\r\nupdatedAt: 2025-01-02T00:00:00Z\r\n"
            "tags: [work]\r\n---\r\n# kept for the team\r\ncontext: daily\r\nsections:\r\n"
            "  - title: Yesterday\r\n    description: done");
        const QByteArray original =
            validFile(id, QStringLiteral("Original"), QStringLiteral("2025-01-01T00:00:00Z"));
        // As a copy the file has another name and shares its id with the original that is written
        // to `own`; otherwise it is itself the file named after the id.
        const QString path = copy ? m_dir + QStringLiteral("/standup copy.md") : own;
        if (copy)
            write(own, original);
        write(path, handMade);
        // Set by hand, because the mask above keeps the file from being created with this mode.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);

        QUuid listedId;
        // Two storages one after the other stand for two starts of the application. The first
        // round has nothing to compare with and only notes the id; the second must arrive at the
        // same id, although the listing left the file's bytes alone.
        for (int start = 0; start < 2; ++start) {
            TemplateStorage storage(m_dir);
            const auto loaded = storage.loadTemplates();
            QCOMPARE(loaded->size(), copy ? 2 : 1);
            const auto standup = std::find_if(loaded->cbegin(), loaded->cend(),
                                              [](const auto& value) { return value.name == u"Standup"; });
            QVERIFY(standup != loaded->cend());
            QCOMPARE(standup->id, start == 0 ? standup->id : listedId);
            listedId = standup->id;
            QCOMPARE(read(path), handMade);
        }
        // Only the copy is listed under another id than the one in its text.
        QCOMPARE(listedId != QUuid::fromString(id), copy);

        TemplateStorage storage(m_dir);
        const auto loaded = storage.loadTemplates();
        MeetingNoteTemplate edited = *std::find_if(
            loaded->cbegin(), loaded->cend(), [](const auto& value) { return value.name == u"Standup"; });
        edited.name = QStringLiteral("Daily standup");
        edited.updatedAt = utc(QStringLiteral("2025-03-01T09:30:00Z"));
        edited.sections.append(TemplateSection::make(QStringLiteral("Today"), QStringLiteral("planned")));
        QVERIFY(storage.saveTemplate(edited).has_value());
        // For the template's own file this is `path` again; for the copy it is a new file named
        // after the id it was listed under.
        const QString saved = m_dir + u'/' + TemplateStorage::fileName(edited.id);
        // The name, the time and, for the copy, the id are replaced on their lines. The last
        // description had no line end, so a CR LF is put after it before the new section follows,
        // and the file again ends without one.
        QCOMPARE(
            read(saved),
            QByteArray("---\r\nid: ") + edited.idText().toLatin1() +
                "\r\nname: Daily standup\r\nauthor: Ann\r\nemoji: x\r\ncreatedAt: 2025-01-01T00:00:00Z\r\n"
                "updatedAt: 2025-03-01T09:30:00Z\r\ntags: [work]\r\n---\r\n# kept for the team\r\n"
                "context: daily\r\nsections:\r\n  - title: Yesterday\r\n    description: done\r\n"
                "  - title: Today\r\n    description: planned");
        // The word struct is needed here, since the function stat() has the same name and hides
        // the type.
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(saved).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0644));
        // The copy has moved away from its old name, while a template in its own file is still
        // there, both being one path.
        QCOMPARE(QFile::exists(path), !copy);
        if (copy)
            QCOMPARE(read(own), original);
    }

    // A hand-made template file edited here changes only in what the person changed: comments, other keys,
    // a value over several lines, a section without a title (its description its own) and the text after the
    // sections stay, and so do the line ends, the byte-order mark, the mode and a file manager's tags.
    void aHandMadeTemplateChangesOnlyWhereItWasEdited_data()
    {
        // `edit` says which change the test makes to the loaded value. `from` and `to` are the one
        // replacement that turns the hand-made bytes into the expected ones, apart from the time,
        // which changes in every row.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("nothing but the time") << QString() << QByteArray() << QByteArray();
        QTest::newRow("a description")
            << QStringLiteral("describe") << QByteArray("    description: went well\r\n")
            << QByteArray("    description: went very well\r\n");
        QTest::newRow("a title") << QStringLiteral("retitle") << QByteArray("  - title: Bad\r\n")
                                 << QByteArray("  - title: Worse\r\n");
        // The section takes its "owner" line with it, though the template has no field for that.
        // The comment line above the section is not part of `from` and so has to stay.
        QTest::newRow("a section removed")
            << QStringLiteral("remove")
            << QByteArray("  - title: Good\r\n    description: went well\r\n    owner: Bob\r\n")
            << QByteArray();
        // The new section goes behind the last line of the section "Bad", the end of its value
        // over several lines, and in front of the text that follows the list.
        QTest::newRow("a section added") << QStringLiteral("add") << QByteArray("      second line\r\n")
                                         << QByteArray("      second line\r\n  - title: Next\r\n"
                                                       "    description: plan it\r\n");
        QTest::newRow("the context") << QStringLiteral("context") << QByteArray("context: looking back\r\n")
                                     << QByteArray("context: looking forward\r\n");
    }
    void aHandMadeTemplateChangesOnlyWhereItWasEdited()
    {
        QFETCH(QString, edit);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QDir().mkpath(m_dir);
        const QString path = m_dir + QStringLiteral("/template-EEEEEEEE-0000-0000-0000-000000000002.md");
        // Besides what the row names list, the header has no emoji line and none may be added. The
        // createdAt time ends in "+00:00" and must not be rewritten with a "Z", since it says the
        // same time and nobody changed it.
        const QByteArray handMade(
            "\xEF\xBB\xBF---\r\nid: EEEEEEEE-0000-0000-0000-000000000002\r\nname: Retro\r\n"
            "# made by hand\r\nowner: Ann\r\ncreatedAt: 2025-01-01T00:00:00+00:00\r\n"
            "updatedAt: 2025-01-02T00:00:00Z\r\n---\r\ncontext: looking back\r\n"
            "sections:\r\n  # the good first\r\n  - title: Good\r\n"
            "    description: went well\r\n    owner: Bob\r\n"
            "  - note: a section without a title\r\n    description: not the section before\r\n"
            "    items: 3\r\n"
            "  - title: Bad\r\n    description: went wrong\r\n    details: |\r\n"
            "      first line\r\n      second line\r\n"
            "# text after the sections\r\nWritten by hand.\r\n");
        write(path, handMade);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        // Some file systems have no extended attributes. In that case only the check of the tag is
        // left out; any other error fails the test.
        const bool tagged = FileAttributes::set(path, FileAttributes::tags, "team");
        QVERIFY(tagged || errno == ENOTSUP);
        TemplateStorage storage(m_dir);
        const auto loaded = storage.loadTemplates();
        QVERIFY2(loaded && loaded->size() == 1, qPrintable(storage.loadProblems().join(u'\n')));
        MeetingNoteTemplate edited = loaded->first();
        // The list in the file has three items, but the one with "note" and no title is not read
        // as a section. Good is therefore at index 0 and Bad at index 1, which the edits below
        // rely on.
        QCOMPARE(edited.sections.size(), 2);
        edited.updatedAt = utc(QStringLiteral("2025-03-01T09:30:00Z"));
        if (edit == u"describe")
            edited.sections[0].description = QStringLiteral("went very well");
        else if (edit == u"retitle")
            edited.sections[1].title = QStringLiteral("Worse");
        else if (edit == u"remove")
            edited.sections.removeFirst();
        else if (edit == u"add")
            edited.sections.append(TemplateSection::make(QStringLiteral("Next"), QStringLiteral("plan it")));
        else if (edit == u"context")
            edited.context = QStringLiteral("looking forward");
        QVERIFY(storage.saveTemplate(edited).has_value());

        // Built from the hand-made bytes and not written out again, so whatever a row does not
        // name is expected to be unchanged.
        QByteArray expected = QByteArray(handMade).replace("updatedAt: 2025-01-02T00:00:00Z",
                                                           "updatedAt: 2025-03-01T09:30:00Z");
        if (!from.isEmpty()) {
            // A `from` that is not in the bytes would change nothing, so a slip in the table is
            // caught here. replace() acts on each occurrence, so a row's `from` has to occur just
            // once.
            QVERIFY(expected.contains(from));
            expected.replace(from, to);
        }
        QCOMPARE(read(path), expected);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
        if (tagged)
            QCOMPARE(FileAttributes::get(path, FileAttributes::tags), QByteArray("team"));
        // A new storage knows nothing of the save and can only go by the file on disk.
        const auto again = TemplateStorage(m_dir).loadTemplates();
        QVERIFY(again && again->size() == 1);
        QCOMPARE(again->first().context, edited.context);
        QCOMPARE(again->first().sections.size(), edited.sections.size());
        for (qsizetype i = 0; i < edited.sections.size(); ++i) {
            QCOMPARE(again->first().sections[i].title, edited.sections[i].title);
            QCOMPARE(again->first().sections[i].description, edited.sections[i].description);
        }
    }

    // A link in the folder (the person's "today.md") leads to a template file: an edit of that template, or
    // of the one listed through the link, leaves the link leading to a file that holds the template, and the
    // template listed through it.
    void aLinkToATemplateFileStillLeadsToItAfterAnEdit_data()
    {
        // Both rows use the same folder, one file and one link to it; the column says through
        // which of the two names the edited template was listed.
        QTest::addColumn<QString>("edited");
        QTest::newRow("the template of the file") << QStringLiteral("retro.md");
        QTest::newRow("the template listed through the link") << QStringLiteral("today.md");
    }
    void aLinkToATemplateFileStillLeadsToItAfterAnEdit()
    {
        QFETCH(QString, edited);
        QDir().mkpath(m_dir);
        write(m_dir + QStringLiteral("/retro.md"),
              "---\nid: EEEEEEEE-0000-0000-0000-000000000003\nname: Retro\ncreatedAt: 2025-01-01T00:00:00Z\n"
              "updatedAt: 2025-01-01T00:00:00Z\n---\ncontext: looking back\nsections:\n");
        // The target is given relative to the link, so the link leads to the file beside it.
        QVERIFY(QFile::link(QStringLiteral("retro.md"), m_dir + QStringLiteral("/today.md")));
        TemplateStorage storage(m_dir);
        const auto loaded = storage.loadTemplates();
        // One file on disk but two templates: the link shows the same bytes and so the same id a
        // second time, and one of the two is listed under an id of its own.
        QVERIFY(loaded && loaded->size() == 2);
        // Listed in the order of the names: the link's first.
        MeetingNoteTemplate value = loaded->at(edited == u"today.md" ? 0 : 1);
        // Both have the same updatedAt, so the id decides which is which: if the one with the id
        // from the file comes first, the choice is turned round.
        if (loaded->at(0).id == QUuid::fromString(u"EEEEEEEE-0000-0000-0000-000000000003"))
            value = loaded->at(edited == u"today.md" ? 1 : 0);
        QCOMPARE(value.id == QUuid::fromString(u"EEEEEEEE-0000-0000-0000-000000000003"),
                 edited == u"retro.md");
        value.context = QStringLiteral("looking forward");
        QVERIFY(storage.saveTemplate(value).has_value());

        const QFileInfo link(m_dir + QStringLiteral("/today.md"));
        // isSymLink() asks about the link itself, whereas exists() follows it and would be false
        // if the file it leads to were gone.
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), QFileInfo(m_dir + QStringLiteral("/retro.md")).absoluteFilePath());
        QVERIFY(link.exists());
        const auto again = TemplateStorage(m_dir).loadTemplates();
        QVERIFY(again);
        // An edit of retro.md leaves two, the file and the link to it. An edit of the one listed
        // through the link must not change retro.md for its sake, so the edited template is listed
        // as a third.
        QCOMPARE(again->size(), 3 - int(edited == u"retro.md"));
        QVERIFY(std::any_of(again->cbegin(), again->cend(),
                            [](const MeetingNoteTemplate& t) { return t.context == u"looking forward"; }));
        if (edited == u"retro.md")
            QVERIFY(read(m_dir + QStringLiteral("/today.md")).contains("context: looking forward"));
    }

    // A template file another program wrote after the application read it (or after its own last save) is
    // never written over: the save writes nothing, the file keeps its bytes and mode, and says so. Once the
    // newer file is listed again, a save goes through.
    void aTemplateFileChangedByAnotherProgramIsNotWrittenOver_data()
    {
        // `copy` gives the file a name that is not made from its id, `savedBefore` lets the
        // storage save once before the other program writes, and `from` and `to` are what that
        // program changes.
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("savedBefore");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("one of the template's own lines") << false << false << QByteArray("context: c\n")
                                                         << QByteArray("context: from the other editor\r\n");
        // The added key has no field in the template, so both versions may read as equal values.
        // The change has to be noticed all the same, or the line would be lost.
        QTest::newRow("a line the template does not own")
            << false << false << QByteArray("name: Weekly\n") << QByteArray("name: Weekly\nauthor: Ann\n");
        // The storage must now compare with the bytes it wrote itself and not with those it read
        // at first.
        QTest::newRow("after a save of the application's")
            << false << true << QByteArray("context: c\n") << QByteArray("context: theirs\n");
        QTest::newRow("a copy of another template's file")
            << true << false << QByteArray("context: c\n") << QByteArray("context: theirs\n");
    }
    void aTemplateFileChangedByAnotherProgramIsNotWrittenOver()
    {
        QFETCH(bool, copy);
        QFETCH(bool, savedBefore);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QDir().mkpath(m_dir);
        const QString id = QStringLiteral("ABABABAB-0000-0000-0000-000000000001");
        const QString own = m_dir + u'/' + TemplateStorage::fileName(QUuid::fromString(id));
        const QString path = copy ? m_dir + QStringLiteral("/weekly copy.md") : own;
        write(path, validFile(id, QStringLiteral("Weekly"), QStringLiteral("2025-01-01T00:00:00Z")));

        TemplateStorage storage(m_dir);
        const auto loaded = storage.loadTemplates();
        QCOMPARE(loaded->size(), 1);
        MeetingNoteTemplate edited = loaded->first();
        // The file a save goes to. For the copy it differs from `path` and does not exist yet.
        const QString saved = m_dir + u'/' + TemplateStorage::fileName(edited.id);
        if (savedBefore) {
            edited.name = QStringLiteral("Weekly sync");
            QVERIFY(storage.saveTemplate(edited).has_value());
        }
        QByteArray theirs = read(savedBefore ? saved : path);
        QVERIFY(theirs.contains(from));
        theirs.replace(from, to);
        // The other program's write, after the storage has read or written the file for the last
        // time.
        write(savedBefore ? saved : path, theirs);
        QCOMPARE(::chmod(QFile::encodeName(savedBefore ? saved : path).constData(), 0640), 0);

        // The edit builds on the value from before the other program's change, so saving it would
        // put the old context back over the newer one.
        edited.emoji = QStringLiteral("\U0001F4C5");
        const auto refused = storage.saveTemplate(edited);
        QVERIFY(!refused.has_value());
        QCOMPARE(refused.error().domain, QStringLiteral("TemplateStorage"));
        QCOMPARE(refused.error().code, int(TemplateStorage::ChangedOnDisk));
        QCOMPARE(read(savedBefore ? saved : path), theirs);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(savedBefore ? saved : path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
        // For the copy a save would have made a new file under this name; a refused save must not
        // leave one behind either.
        QCOMPARE(QFile::exists(saved), !copy);

        // The same storage lists again, which makes the newer bytes the ones it compares with.
        // Without this step the next save would be refused like the last.
        const auto again = storage.loadTemplates();
        QCOMPARE(again->size(), 1);
        MeetingNoteTemplate newer = again->first();
        QCOMPARE(newer.id, edited.id);
        newer.emoji = QStringLiteral("\U0001F4C5");
        QVERIFY(storage.saveTemplate(newer).has_value());
        // The save now keeps what the other program wrote, down to the CR LF on a single line in
        // the first row, and adds the new emoji.
        QVERIFY(read(saved).contains(to));
        QVERIFY(read(saved).contains("emoji: \xF0\x9F\x93\x85"));
    }

    // A template's file another program wrote back with bytes the store wrote in this run (a sync tool's
    // late echo of an earlier save), or with a final line break added (an editor's save), was not changed:
    // the next save writes the newest version over it, with no refusal.
    void aTemplateFileHoldingTheStoresOwnBytesIsNoChange_data()
    {
        // `echo` picks what is written over the last save: the bytes of the save before it, or the
        // last bytes with their final line break changed.
        QTest::addColumn<bool>("echo");
        QTest::newRow("an earlier save put back") << true;
        QTest::newRow("a final line break added or taken away") << false;
    }
    void aTemplateFileHoldingTheStoresOwnBytesIsNoChange()
    {
        QFETCH(bool, echo);
        QDir().mkpath(m_dir);
        const QString id = QStringLiteral("ABABABAB-0000-0000-0000-000000000002");
        const QString own = m_dir + u'/' + TemplateStorage::fileName(QUuid::fromString(id));
        write(own, validFile(id, QStringLiteral("Weekly"), QStringLiteral("2025-01-01T00:00:00Z")));
        TemplateStorage storage(m_dir);
        const auto loaded = storage.loadTemplates();
        QCOMPARE(loaded->size(), 1);
        MeetingNoteTemplate edited = loaded->first();
        edited.context = QStringLiteral("first");
        QVERIFY(storage.saveTemplate(edited).has_value());
        // These bytes are no longer the newest, but the storage wrote them in this run, so finding
        // them again is no sign of foreign work.
        const QByteArray earlier = read(own);
        edited.context = QStringLiteral("second");
        QVERIFY(storage.saveTemplate(edited).has_value());
        const QByteArray last = read(own);
        // The editor adds the final line break the file lacks, or takes away the one it has.
        write(own, echo ? earlier : last.endsWith('\n') ? last.chopped(1) : last + "\n");

        // Saved without listing again: the storage has to accept the bytes on disk by itself.
        edited.context = QStringLiteral("third");
        const auto saved = storage.saveTemplate(edited);
        // error() is read only when there is no value, as it may not be asked of a successful
        // result.
        QVERIFY2(saved.has_value(), qPrintable(saved ? QString() : saved.error().message));
        QVERIFY(read(own).contains("context: third"));
    }

    // A template file another program wrote after the application read it (or after its own last save) is
    // not deleted: the delete removes nothing, the file keeps its bytes and mode, and says so; a file that
    // can no longer be read is not taken for gone either. Once the newer file is listed again, a delete
    // goes through.
    void aTemplateFileChangedByAnotherProgramIsNotDeleted_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("savedBefore");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        // The error code the delete has to give; 0 stands for a delete that goes through.
        QTest::addColumn<int>("refusal");
        // The first two rows change nothing on disk. They show that a file the storage has read or
        // has written itself can be deleted, so the refusals below come from the change alone.
        QTest::newRow("as read") << false << false << QByteArray() << QByteArray() << 0;
        QTest::newRow("as saved") << false << true << QByteArray() << QByteArray() << 0;
        QTest::newRow("one of the template's own lines")
            << false << false << QByteArray("context: c\n")
            << QByteArray("context: from the other editor\r\n") << int(TemplateStorage::ChangedOnDisk);
        QTest::newRow("a line the template does not own")
            << false << false << QByteArray("name: Weekly\n") << QByteArray("name: Weekly\nauthor: Ann\n")
            << int(TemplateStorage::ChangedOnDisk);
        QTest::newRow("after a save of the application's")
            << false << true << QByteArray("context: c\n") << QByteArray("context: theirs\n")
            << int(TemplateStorage::ChangedOnDisk);
        QTest::newRow("a copy of another template's file")
            << true << false << QByteArray("context: c\n") << QByteArray("context: theirs\n")
            << int(TemplateStorage::ChangedOnDisk);
        // Nothing is replaced in the text here: the test moves the bytes out of the folder and
        // puts a link in the file's place.
        QTest::newRow("replaced by a link out of the folder")
            << false << false << QByteArray() << QByteArray() << int(TemplateStorage::ReadFailed);
    }
    void aTemplateFileChangedByAnotherProgramIsNotDeleted()
    {
        QFETCH(bool, copy);
        QFETCH(bool, savedBefore);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(int, refusal);
        QDir().mkpath(m_dir);
        const QString id = QStringLiteral("ABABABAB-0000-0000-0000-000000000002");
        const QString own = m_dir + u'/' + TemplateStorage::fileName(QUuid::fromString(id));
        const QString path = copy ? m_dir + QStringLiteral("/weekly copy.md") : own;
        write(path, validFile(id, QStringLiteral("Weekly"), QStringLiteral("2025-01-01T00:00:00Z")));

        TemplateStorage storage(m_dir);
        const auto loaded = storage.loadTemplates();
        QCOMPARE(loaded->size(), 1);
        MeetingNoteTemplate listed = loaded->first();
        const QString saved = m_dir + u'/' + TemplateStorage::fileName(listed.id);
        if (savedBefore) {
            listed.name = QStringLiteral("Weekly sync");
            QVERIFY(storage.saveTemplate(listed).has_value());
        }
        // The file that holds the template at this point, and so the one the other program
        // touches.
        const QString changed = savedBefore ? saved : path;
        QByteArray theirs = read(changed);
        if (!from.isEmpty()) {
            QVERIFY(theirs.contains(from));
            theirs.replace(from, to);
            write(changed, theirs);
            QCOMPARE(::chmod(QFile::encodeName(changed).constData(), 0640), 0);
        }
        // The link leads to the very same bytes, so a comparison of the content alone would find
        // nothing wrong. The delete has to be refused because the file cannot be read from the
        // folder any more.
        if (refusal == TemplateStorage::ReadFailed) {
            const QString outside = TestServices::scratchDir(QStringLiteral("template-files-outside")) +
                                    QStringLiteral("/weekly.md");
            write(outside, theirs);
            QVERIFY(QFile::remove(changed));
            QVERIFY(QFile::link(outside, changed));
        }
        struct stat before
        {
        };
        // stat() follows a link, so in the link's row the mode and inode are those of the file
        // outside.
        QCOMPARE(::stat(QFile::encodeName(changed).constData(), &before), 0);

        const auto deleted = storage.deleteTemplate(listed);
        if (refusal == 0) {
            QVERIFY(deleted.has_value());
            // exists() is also false for a link that leads nowhere, hence the second question
            // whether a link is left.
            QVERIFY(!QFileInfo::exists(changed) && !QFileInfo(changed).isSymLink());
            QVERIFY(storage.loadTemplates()->isEmpty());
            return;
        }
        QVERIFY(!deleted.has_value());
        QCOMPARE(deleted.error().domain, QStringLiteral("TemplateStorage"));
        QCOMPARE(deleted.error().code, refusal);
        QCOMPARE(read(changed), theirs);
        struct stat after
        {
        };
        QCOMPARE(::stat(QFile::encodeName(changed).constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        // The same inode shows that the file was left in place and not removed and written anew
        // with equal bytes.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(QFileInfo(changed).isSymLink(), refusal == TemplateStorage::ReadFailed);
        if (refusal == TemplateStorage::ReadFailed)
            return;

        const auto again = storage.loadTemplates();
        QCOMPARE(again->size(), 1);
        // The id is the same as before the change, so the second delete is for the same template,
        // now with the newer bytes known to the storage.
        QCOMPARE(again->first().id, listed.id);
        QVERIFY(storage.deleteTemplate(again->first()).has_value());
        QVERIFY(!QFile::exists(changed));
        QVERIFY(storage.loadTemplates()->isEmpty());
    }

    // A template file that cannot be read is not listed, left as it is, and named with the reason.
    void aTemplateFileThatCannotBeReadIsReported_data()
    {
        // `why` is a part of the reason that has to stand in the report for these `bytes`.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        // As in the listing test, the two UTF-8 bytes of the accented letter are replaced by the
        // single Latin-1 byte, which breaks the text while the header stays complete.
        QTest::newRow("not UTF-8 text")
            << validFile(QStringLiteral("DDDDDDDD-0000-0000-0000-000000000001"), QStringLiteral("Caf\xe9"),
                         QStringLiteral("2025-01-01T00:00:00Z"))
                   .replace("Caf\xc3\xa9", "Caf\xe9")
            << "not UTF-8 text";
        QTest::newRow("without an id") << QByteArray("---\nname: x\n---\n") << "Missing template metadata";
    }
    void aTemplateFileThatCannotBeReadIsReported()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QDir().mkpath(m_dir);
        write(m_dir + QStringLiteral("/broken.md"), bytes);
        write(m_dir + QStringLiteral("/fine.md"),
              validFile(QStringLiteral("DDDDDDDD-0000-0000-0000-000000000002"), QStringLiteral("Fine"),
                        QStringLiteral("2025-01-01T00:00:00Z")));
        TemplateStorage storage(m_dir);
        const auto loaded = storage.loadTemplates();
        QCOMPARE(names(*loaded), QStringList{QStringLiteral("Fine")});
        // One report for the broken file and none for the good one beside it, which is still
        // listed.
        QCOMPARE(storage.loadProblems().size(), 1);
        // A report starts with the bare file name, without its folder, and a colon, and the reason
        // comes after that.
        QVERIFY(storage.loadProblems().first().startsWith(QStringLiteral("broken.md: ")));
        QVERIFY2(storage.loadProblems().first().contains(why), qPrintable(storage.loadProblems().first()));
        QCOMPARE(read(m_dir + QStringLiteral("/broken.md")), bytes);
    }

    void parsesLooseSectionLines()
    {
        // "early" stands before any title and belongs to no section. The second description of A
        // replaces "one". "noise" is passed over, and a title of blanks makes no section. The line
        // "title: B2" without a dash gives B a new title instead of starting another section.
        // Three sections remain: A, B2 and C.
        const auto sections = TemplateStorage::parseSections(
            QStringLiteral("description: early\n- title: A\n  description: one\n  description: two\nnoise\n"
                           "- title:   \n- title: B\ntitle: B2\n- title: C"));
        QCOMPARE(sections.size(), 3);
        QCOMPARE(sections[0].title, QStringLiteral("A"));
        QCOMPARE(sections[0].description, QStringLiteral("two"));
        QCOMPARE(sections[1].title, QStringLiteral("B2"));
        QCOMPARE(sections[2].title, QStringLiteral("C"));
        QCOMPARE(sections[2].description, QString());
        // CR LF counts as one line end and a single carriage return as another. The line feed at
        // the end leaves an empty last line, so there are four.
        QCOMPARE(TemplateStorage::splitLines(QStringLiteral("a\r\nb\rc\n")),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString()}));
    }

    // A section without a title (an item of the list with other keys, or an empty title) is not read, and
    // its description is given to no other section; a list inside a section is the section's.
    void aSectionWithoutATitleKeepsItsDescription_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read");
        // The item with "note" ends the section A although it is no section itself, so "orphan"
        // goes neither to A, which keeps "a", nor to B.
        QTest::newRow("an item without a title")
            << "  - title: A\n    description: a\n  - note: x\n    description: orphan\n  - title: B\n"
            << "A: a | B: ";
        // A has no description of its own. If the item with the empty title were simply passed
        // over, "orphan" would wrongly end up in A.
        QTest::newRow("an empty title") << "  - title: A\n  - title:\n    description: orphan\n  - title: B\n"
                                        << "A:  | B: ";
        // The dash before "Ann" is indented deeper than the one before the title, so it starts no
        // new item of the outer list, and the description after it still belongs to A.
        QTest::newRow("a list inside a section")
            << "  - title: A\n    owners:\n      - Ann\n    description: a\n"
            << "A: a";
    }
    void aSectionWithoutATitleKeepsItsDescription()
    {
        QFETCH(QString, text);
        QStringList read;
        // Folded into a single text, so a missing section, a wrong order or a description in the
        // wrong place shows up in one comparison.
        for (const TemplateSection& section : TemplateStorage::parseSections(text))
            read << section.title + QStringLiteral(": ") + section.description;
        QTEST(read.join(QStringLiteral(" | ")), "read");
    }

    void missingEmojiMeansBrainAndEmptyStaysEmpty()
    {
        // The place for the emoji line is in the middle of the header: filled with nothing, the
        // line is missing; filled with "emoji: ", it is there with an empty value.
        const QString base =
            QStringLiteral("---\nid: AAAAAAAA-0000-0000-0000-000000000001\nname: n\n%1"
                           "createdAt: 2025-01-01T00:00:00Z\nupdatedAt: 2025-01-01T00:00:00Z\n---\n");
        // Only a missing line gets the default. An emoji that a person has cleared is written as
        // an empty value and must not come back as the default.
        QCOMPARE(TemplateStorage::parseTemplateText(base.arg(QString()))->emoji,
                 QStringLiteral("\U0001F9E0"));
        QCOMPARE(TemplateStorage::parseTemplateText(base.arg(QStringLiteral("emoji: \n")))->emoji, QString());
        // The header has a name but no id and no times, and that is an error with its own code,
        // not a template with made-up values.
        const auto missing = TemplateStorage::parseTemplateText(QStringLiteral("---\nname: n\n---\n"));
        QVERIFY(!missing.has_value());
        QCOMPARE(missing.error().code, int(TemplateStorage::MissingMetadata));
        QCOMPARE(missing.error().message, QStringLiteral("Missing template metadata"));
    }

    void templateFromAnotherFileIsMovedNotDuplicated()
    {
        QDir().mkpath(m_dir);
        const QString lower = QStringLiteral("aaaaaaaa-0000-0000-0000-00000000000b");
        // fileName() writes the id in upper case, so this lower-case name is not the one a save of
        // the template goes to.
        const QString handMade = m_dir + QStringLiteral("/template-") + lower + QStringLiteral(".md");
        write(handMade,
              validFile(lower, QStringLiteral("Hand made"), QStringLiteral("2025-01-01T00:00:00Z")));

        TemplateStorage storage(m_dir);
        auto loaded = storage.loadTemplates();
        QCOMPARE(loaded->size(), 1);
        MeetingNoteTemplate value = loaded->first();
        value.name = QStringLiteral("Renamed");
        QVERIFY(storage.saveTemplate(value).has_value());
        // The save went to the file with the upper-case name. If the old one stayed, the next
        // listing would show the template twice.
        QVERIFY(!QFile::exists(handMade));
        loaded = storage.loadTemplates();
        QCOMPARE(names(*loaded), QStringList{QStringLiteral("Renamed")});

        write(m_dir + QStringLiteral("/other.md"),
              validFile(QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001"), QStringLiteral("Other"),
                        QStringLiteral("2025-01-01T00:00:00Z")));
        // The folder has to be listed again before the delete, since other.md was written after
        // the last listing.
        loaded = storage.loadTemplates();
        QCOMPARE(loaded->size(), 2);
        const auto other = std::find_if(loaded->cbegin(), loaded->cend(), [](const auto& value) {
            return value.name == QStringLiteral("Other");
        });
        // The file's name has nothing to do with the id, so the delete has to go by the file the
        // template was read from.
        QVERIFY(storage.deleteTemplate(*other).has_value());
        QVERIFY(!QFile::exists(m_dir + QStringLiteral("/other.md")));
        QCOMPARE(names(*storage.loadTemplates()), QStringList{QStringLiteral("Renamed")});
    }

    void deletingAMissingFileSucceeds()
    {
        TemplateStorage storage(m_dir);
        // Nothing was ever saved under this id: a template without a file counts as deleted, not
        // as an error.
        QVERIFY(storage.deleteTemplate(designReview()).has_value());
        // The test made no folder, so the storage has created it on the way.
        QVERIFY(QFileInfo(m_dir).isDir());
    }

    // A template file replaced by a link is not written through: the save says why and what the link leads to
    // stays as it was.
    void aTemplateFileThatIsALinkIsLeftAsItIs()
    {
        // Beside the templates folder and not in it, with an ending that is no template's.
        const QString outside = QFileInfo(m_dir).absolutePath() + QStringLiteral("/outside.template");
        write(outside, "not the program's to write");
        QVERIFY(QDir().mkpath(m_dir));
        const QString path = m_dir + u'/' + TemplateStorage::fileName(designReview().id);
        QVERIFY(QFile::link(outside, path));
        TemplateStorage storage(m_dir);
        // Saved without a listing before it, so the refusal comes from the link found at the path
        // and not from a comparison with bytes read earlier.
        const auto saved = storage.saveTemplate(designReview());
        QVERIFY(!saved.has_value());
        QVERIFY2(saved.error().message.contains(QStringLiteral("Not saved, because the file is a link")),
                 qPrintable(saved.error().message));
        QCOMPARE(read(outside), QByteArray("not the program's to write"));
        // The link itself must stay too; a save that put a new file in its place would leave the
        // outside file alone but cut the connection.
        QCOMPARE(QFile::symLinkTarget(path), outside);
    }

    void folderFailuresAreReported()
    {
        // A plain file stands where the folder should be, so the folder can be neither listed nor
        // created.
        const QString blocked =
            TestServices::scratchDir(QStringLiteral("template-blocked")) + QStringLiteral("/file");
        write(blocked, "not a folder");
        TemplateStorage storage(blocked);
        // An error and not an empty list, which would look as if the person had no templates.
        QVERIFY(!storage.loadTemplates().has_value());
        const auto saved = storage.saveTemplate(designReview());
        QVERIFY(!saved.has_value());
        QCOMPARE(saved.error().domain, QStringLiteral("TemplateStorage"));
        QCOMPARE(read(blocked), QByteArray("not a folder"));
    }

    void defaultFolderIsUnderTheDataFolder()
    {
        const QString root = TestServices::scratchDir(QStringLiteral("template-root"));
        // The roots are set before the storage asks for its folder, and put back at the end
        // because they hold for the tests that run afterwards as well.
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        TemplateStorage storage;
        QCOMPARE(*storage.templatesDirectory(), root + QStringLiteral("/data/Talvo/Templates"));
        // The folder exists after the call although the test has not made it.
        QVERIFY(QFileInfo(root + QStringLiteral("/data/Talvo/Templates")).isDir());
        AppPaths::resetRoots();
    }

    void keyedEncodingRoundTrips()
    {
        const MeetingNoteTemplate value = designReview();
        QCOMPARE(*MeetingNoteTemplate::fromJson(value.toJson()), value);
        // The keyed form is stricter than the text file: a missing emoji fails the whole decoding
        // here, whereas the file format fills in a default.
        QJsonObject missing = value.toJson();
        missing.remove(QStringLiteral("emoji"));
        QVERIFY(!MeetingNoteTemplate::fromJson(missing).has_value());
        MeetingNoteTemplate changed = value;
        // One more character in the description of the last section has to show in the comparison
        // and in the hash. Equal hashes for different values are allowed in general, but a hash
        // that left out the sections would fail here.
        changed.sections[1].description += u'.';
        QVERIFY(changed != value);
        QVERIFY(qHash(changed) != qHash(value));
    }
};

// Runs with a core application and no window system, so these tests need no display.
QTEST_GUILESS_MAIN(TemplateFilesTest)
#include "tst_template_files.moc"
