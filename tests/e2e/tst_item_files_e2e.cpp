// The files of the person's notes, meeting notes and templates, with the real program under the test X
// server while another program (a second editor, a sync tool) writes them too: the test types into an item
// through the accessibility tree as a person does, writes the item's file from outside as that other program,
// leaves the item, quits with Control+Q and starts again, and judges each road by the bytes and inodes of
// the files alone.
// - Another program's change after the person's last save is taken whole when the item is left: no copy, no
//   notice, their text shown, and their file left as they wrote it through the quit. An item of the list
//   changed before it is first opened is taken whole when opened, with no copy.
// - A real conflict (typing, their change, typing again) keeps both versions once and says so once; a
//   further change of theirs is left as it is through a quit and a start: two items, never a third.
// - A sync tool's late echo of an earlier save (in place, or a new file renamed over the item's) is undone
//   when the item is left; one put back after the item was left is not shown when it is opened again, and
//   the next typing goes on from the last save.
#include "AtSpiDriver.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "XdoTool.h"
#include "defaults/DefaultsKeys.h"
#include "meetings/MeetingNoteFile.h"
#include "notes/NoteStorage.h"
#include "templates/TemplateStorage.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

class ItemFilesEndToEndTest : public QObject
{
    Q_OBJECT

    enum class Kind
    {
        note,
        meetingNote,
        meetingTemplate
    };

    // One store as the person reaches it: its section in the sidebar, its folder, and where its text is
    // typed.
    struct Store
    {
        Kind kind;
        QString section;
        QString folder;
    };

    static Store store(const QString& name)
    {
        if (name == u"note")
            return {Kind::note, QStringLiteral("Notes"), QStringLiteral("LocalNotes")};
        if (name == u"meeting note")
            return {Kind::meetingNote, QStringLiteral("Meeting Notes"), QStringLiteral("LocalMeetingNotes")};
        return {Kind::meetingTemplate, QStringLiteral("Templates"), TemplateStorage::templatesDirectoryName};
    }

    static void addStoreRows()
    {
        QTest::addColumn<QString>("store");
        for (const char* name : {"note", "meeting note", "template"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    static QString folderOf(const TalvoUnderTest& talvo, const Store& store)
    {
        return talvo.dataDir() + u'/' + store.folder;
    }

    static QStringList itemFiles(const TalvoUnderTest& talvo, const Store& store)
    {
        return QDir(folderOf(talvo, store)).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    }

    static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static ino_t inodeOf(const QString& path)
    {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    }

    // Written in place, as an editor that saves into the same file does: the inode stays.
    static bool writeInPlace(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    // Written beside and renamed over the item's file, as most sync tools do: a new inode.
    static bool writeByRename(const QString& path, const QByteArray& bytes)
    {
        const QString beside = QFileInfo(path).dir().filePath(QStringLiteral(".sync-download.tmp"));
        QFile file(beside);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        return ::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()) == 0;
    }

    // Another program's edit of the item's file: a word of theirs after a word the file holds once.
    static QByteArray theirEdit(const QByteArray& bytes, const QByteArray& after, const QByteArray& theirs)
    {
        QByteArray edited = bytes;
        return bytes.count(after) == 1 ? edited.replace(after, QByteArray(after + ' ' + theirs))
                                       : QByteArray();
    }

    // An item the person had before this run, written in the store's own format; its file's path.
    static QString writeItem(const TalvoUnderTest& talvo, const Store& store, const QString& title,
                             const QString& text, const QDateTime& date)
    {
        const QString folder = folderOf(talvo, store);
        if (!QDir().mkpath(folder))
            return {};
        QString path;
        QByteArray bytes;
        switch (store.kind) {
        case Kind::note: {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            path = folder + u'/' + id + QStringLiteral(".md");
            bytes = NoteStorage::fileText({id, title, text, date, date});
            break;
        }
        case Kind::meetingNote: {
            MeetingNoteData data;
            data.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            data.title = title;
            data.content = text;
            data.createdAt = date;
            data.updatedAt = date;
            path = folder + u'/' + data.id + QStringLiteral(".md");
            bytes = MeetingNoteFile::serialize(data);
            break;
        }
        case Kind::meetingTemplate: {
            MeetingNoteTemplate value;
            value.id = QUuid::createUuid();
            value.name = title;
            value.emoji = QStringLiteral("📋");
            value.context = text;
            value.sections = {
                TemplateSection::make(QStringLiteral("Decisions"), QStringLiteral("What was decided"))};
            value.createdAt = date;
            value.updatedAt = date;
            path = folder + u'/' + TemplateStorage::fileName(value.id);
            bytes = TemplateStorage::serializeTemplate(value).toUtf8();
            break;
        }
        }
        return writeInPlace(path, bytes) ? path : QString();
    }

    // Starts Talvo and opens the store's section with a click; the window is active.
    static std::unique_ptr<AtSpiDriver> openSection(TalvoUnderTest& talvo, const Store& store)
    {
        if (!talvo.start() || !talvo.waitForLog(QStringLiteral("📱 APP: Showing the content")) ||
            !talvo.activateMainWindow())
            return {};
        auto ui = std::make_unique<AtSpiDriver>(talvo.pid());
        if (!ui->waitFor(store.section, QStringLiteral("list item")).click())
            return {};
        return ui;
    }

    // The text of the item on the page as the person reads it: the note's or meeting note's editor, the
    // template's meeting context.
    static QString shownText(AtSpiDriver& ui, const Store& store)
    {
        switch (store.kind) {
        case Kind::note:
            return ui.find(QStringLiteral("Note text"), QStringLiteral("text")).text();
        case Kind::meetingNote:
            return ui.find(QStringLiteral("Meeting notes"), QStringLiteral("text")).text();
        case Kind::meetingTemplate: {
            // The heading above the context is a label of the same name; the context comes after it.
            const QList<AtSpiElement> labels = ui.findAll([](const AtSpiElement& e) {
                return e.role() == QLatin1String("label") && e.name() == QLatin1String("Meeting Context");
            });
            return labels.isEmpty() ? QString() : labels.last().text();
        }
        }
        return {};
    }

    // Clicks the item in its list and waits until the page shows a text holding `word`.
    static bool open(AtSpiDriver& ui, const Store& store, const QString& title, const QString& word)
    {
        const AtSpiElement item = ui.waitFor(title, QStringLiteral("list item"));
        return item && item.click() &&
               QTest::qWaitFor([&] { return shownText(ui, store).contains(word); }, 15000);
    }

    // The person types " <word>" at the end of the item shown (a template is edited and saved, as it is kept
    // only by its Save button).
    static bool type(AtSpiDriver& ui, const Store& store, const QString& word)
    {
        QString editorName;
        switch (store.kind) {
        case Kind::note:
            editorName = QStringLiteral("Note text");
            break;
        case Kind::meetingNote:
            editorName = QStringLiteral("Meeting notes");
            break;
        case Kind::meetingTemplate:
            editorName = QStringLiteral("Meeting Context");
            if (!ui.waitFor(QStringLiteral("Edit Template"), QStringLiteral("push button")).press())
                return false;
            break;
        }
        const AtSpiElement editor = ui.waitFor(editorName, QStringLiteral("text"));
        if (!editor || !editor.click() || !QTest::qWaitFor([&] { return editor.isFocused(); }, 5000))
            return false;
        XdoTool::key(QStringLiteral("ctrl+End"));
        XdoTool::type(u' ' + word);
        if (!QTest::qWaitFor([&] { return editor.text().endsWith(word); }, 10000))
            return false;
        if (store.kind == Kind::meetingTemplate)
            return ui.waitFor(QStringLiteral("Save Template"), QStringLiteral("push button")).press() &&
                   ui.waitFor(QStringLiteral("Edit Template"), QStringLiteral("push button"));
        return true;
    }

    // The notices shown that both versions of a changed file were kept.
    static qsizetype keptBothNotices(AtSpiDriver& ui)
    {
        return ui
            .findAll([](const AtSpiElement& e) {
                return e.role() == QLatin1String("label") &&
                       e.name().startsWith(QStringLiteral("Another program changed the file of"));
            })
            .size();
    }

    static qsizetype keptCopiesListed(AtSpiDriver& ui)
    {
        return ui
            .findAll([](const AtSpiElement& e) {
                return e.role() == QLatin1String("list item") &&
                       e.name().contains(QStringLiteral("(edited in Talvo)"));
            })
            .size();
    }

    // Control+Q in the main window, the quit the tray's menu names beside its Quit; true when Talvo ended by
    // itself with exit code 0.
    static bool quitWithTheKeys(TalvoUnderTest& talvo)
    {
        if (!talvo.activateMainWindow())
            return false;
        XdoTool::key(QStringLiteral("ctrl+q"));
        return QTest::qWaitFor([&] { return !talvo.isRunning(); }, 30000) && talvo.quit();
    }

    static void prepare(TalvoUnderTest& talvo)
    {
        talvo.storeProfile();
        talvo.defaults().set(DefaultsKeys::isNotesEnabled, true);
        talvo.defaults().set(DefaultsKeys::localLLMEnabled, false);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
    }

    // Typed (or saved), then changed by another program, then left for another item, which that program had
    // changed too after the list was read: both items show that program's text, nothing is copied and nothing
    // is said; the second takes typing over their text. Their file of the first is, after the quit, what they
    // wrote, in the same inode.
    void anotherProgramsChangeIsTakenWhenTheItemIsLeft_data() { addStoreRows(); }
    void anotherProgramsChangeIsTakenWhenTheItemIsLeft()
    {
        QFETCH(QString, store);
        const Store kind = ItemFilesEndToEndTest::store(store);
        TalvoUnderTest talvo(QStringLiteral("item-files-taken-") + QTest::currentDataTag());
        prepare(talvo);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString alpha =
            writeItem(talvo, kind, QStringLiteral("Alpha"), QStringLiteral("alpha start"), now);
        const QString beta =
            writeItem(talvo, kind, QStringLiteral("Beta"), QStringLiteral("beta start"), now.addDays(-1));
        QVERIFY(!alpha.isEmpty() && !beta.isEmpty());

        std::unique_ptr<AtSpiDriver> ui = openSection(talvo, kind);
        QVERIFY(ui);
        TALVO_VERIFY2(open(*ui, kind, QStringLiteral("Alpha"), QStringLiteral("alpha start")),
                      qPrintable(ui->dump()));
        // The list is read: Beta's file changes before it is opened.
        const QByteArray betaTheirs = theirEdit(bytesOf(beta), "beta start", "pear");
        QVERIFY(writeInPlace(beta, betaTheirs));

        TALVO_VERIFY2(type(*ui, kind, QStringLiteral("kiwi")), qPrintable(ui->dump()));
        QTRY_VERIFY_WITH_TIMEOUT(bytesOf(alpha).contains("alpha start kiwi"), 10000);
        const QByteArray theirs = theirEdit(bytesOf(alpha), "kiwi", "plum");
        QVERIFY(!theirs.isEmpty());
        QVERIFY(writeInPlace(alpha, theirs));
        const ino_t inode = inodeOf(alpha);

        // Left: Beta opens with their text, and takes typing over it.
        TALVO_VERIFY2(open(*ui, kind, QStringLiteral("Beta"), QStringLiteral("beta start pear")),
                      qPrintable(ui->dump()));
        TALVO_VERIFY2(type(*ui, kind, QStringLiteral("quince")), qPrintable(ui->dump()));
        QTRY_VERIFY_WITH_TIMEOUT(bytesOf(beta).contains("beta start pear quince"), 10000);
        // Alpha, opened again, shows their text.
        TALVO_VERIFY2(open(*ui, kind, QStringLiteral("Alpha"), QStringLiteral("alpha start kiwi plum")),
                      qPrintable(shownText(*ui, kind)));
        QCOMPARE(itemFiles(talvo, kind).size(), 2);
        QCOMPARE(keptBothNotices(*ui), 0);
        QCOMPARE(keptCopiesListed(*ui), 0);
        QCOMPARE(bytesOf(alpha), theirs);

        QVERIFY(quitWithTheKeys(talvo));
        QCOMPARE(itemFiles(talvo, kind).size(), 2);
        QCOMPARE(bytesOf(alpha), theirs);
        QCOMPARE(inodeOf(alpha), inode);
        QVERIFY(bytesOf(beta).contains("beta start pear quince"));
    }

    // Typed, changed by another program, typed again: the person's text is kept beside their file once, and
    // said once. Then they change their file again, and Talvo quits: their file is what they wrote, in the
    // same inode; started again, the two versions are listed, and no third.
    void aRealConflictKeepsTwoItemsThroughAQuitAndAStart_data() { addStoreRows(); }
    void aRealConflictKeepsTwoItemsThroughAQuitAndAStart()
    {
        QFETCH(QString, store);
        const Store kind = ItemFilesEndToEndTest::store(store);
        TalvoUnderTest talvo(QStringLiteral("item-files-conflict-") + QTest::currentDataTag());
        prepare(talvo);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString alpha =
            writeItem(talvo, kind, QStringLiteral("Alpha"), QStringLiteral("alpha start"), now);
        QVERIFY(!writeItem(talvo, kind, QStringLiteral("Beta"), QStringLiteral("beta start"), now.addDays(-1))
                     .isEmpty());
        QVERIFY(!alpha.isEmpty());

        std::unique_ptr<AtSpiDriver> ui = openSection(talvo, kind);
        QVERIFY(ui);
        TALVO_VERIFY2(open(*ui, kind, QStringLiteral("Alpha"), QStringLiteral("alpha start")),
                      qPrintable(ui->dump()));
        TALVO_VERIFY2(type(*ui, kind, QStringLiteral("kiwi")), qPrintable(ui->dump()));
        QTRY_VERIFY_WITH_TIMEOUT(bytesOf(alpha).contains("alpha start kiwi"), 10000);
        const QByteArray theirs = theirEdit(bytesOf(alpha), "kiwi", "plum");
        QVERIFY(writeInPlace(alpha, theirs));
        const ino_t inode = inodeOf(alpha);

        TALVO_VERIFY2(type(*ui, kind, QStringLiteral("mango")), qPrintable(ui->dump()));
        QTRY_COMPARE_WITH_TIMEOUT(itemFiles(talvo, kind).size(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keptBothNotices(*ui), 1, 10000);
        QCOMPARE(keptCopiesListed(*ui), 1);
        QStringList copies = itemFiles(talvo, kind);
        copies.removeOne(QFileInfo(alpha).fileName());
        const QString copy =
            folderOf(talvo, kind) + u'/' +
            (bytesOf(folderOf(talvo, kind) + u'/' + copies.first()).contains("beta start") ? copies.last()
                                                                                           : copies.first());
        QTRY_VERIFY_WITH_TIMEOUT(bytesOf(copy).contains("alpha start kiwi mango"), 10000);
        QCOMPARE(bytesOf(alpha), theirs);

        const QByteArray theirsAgain = theirEdit(theirs, "plum", "fig");
        QVERIFY(writeInPlace(alpha, theirsAgain));
        QVERIFY(quitWithTheKeys(talvo));
        ui.reset();
        QCOMPARE(itemFiles(talvo, kind).size(), 3);
        QCOMPARE(bytesOf(alpha), theirsAgain);
        QCOMPARE(inodeOf(alpha), inode);
        QVERIFY(bytesOf(copy).contains("alpha start kiwi mango"));

        ui = openSection(talvo, kind);
        QVERIFY(ui);
        TALVO_VERIFY2(ui->waitFor(QStringLiteral("Beta"), QStringLiteral("list item")),
                      qPrintable(ui->dump()));
        QCOMPARE(keptCopiesListed(*ui), 1);
        QVERIFY(quitWithTheKeys(talvo));
        QCOMPARE(itemFiles(talvo, kind).size(), 3);
        QCOMPARE(bytesOf(alpha), theirsAgain);
        QCOMPARE(inodeOf(alpha), inode);
    }

    // Two saves, then a sync tool puts the bytes of the first back: while the item is shown (in place, or by
    // a rename) it is written again when left; after it was left, it is not what the item shows when opened
    // again, and the next typing goes on from the last save. No copy on either road.
    void aSyncToolsEchoOfAnEarlierSaveKeepsTheLastWords_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<bool>("byRename");
        QTest::addColumn<bool>("afterLeaving");
        for (const char* name : {"note", "meeting note", "template"}) {
            const QString store = QString::fromLatin1(name);
            QTest::addRow("%s, in place, then left", name) << store << false << false;
            QTest::addRow("%s, by rename, then left", name) << store << true << false;
            QTest::addRow("%s, after it was left, opened again", name) << store << false << true;
        }
    }
    void aSyncToolsEchoOfAnEarlierSaveKeepsTheLastWords()
    {
        QFETCH(QString, store);
        QFETCH(bool, byRename);
        QFETCH(bool, afterLeaving);
        const Store kind = ItemFilesEndToEndTest::store(store);
        TalvoUnderTest talvo(QStringLiteral("item-files-echo-") +
                             QString::fromLatin1(QTest::currentDataTag()));
        prepare(talvo);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString alpha =
            writeItem(talvo, kind, QStringLiteral("Alpha"), QStringLiteral("alpha start"), now);
        QVERIFY(!writeItem(talvo, kind, QStringLiteral("Beta"), QStringLiteral("beta start"), now.addDays(-1))
                     .isEmpty());
        QVERIFY(!alpha.isEmpty());

        std::unique_ptr<AtSpiDriver> ui = openSection(talvo, kind);
        QVERIFY(ui);
        TALVO_VERIFY2(open(*ui, kind, QStringLiteral("Alpha"), QStringLiteral("alpha start")),
                      qPrintable(ui->dump()));
        TALVO_VERIFY2(type(*ui, kind, QStringLiteral("kiwi")), qPrintable(ui->dump()));
        QTRY_VERIFY_WITH_TIMEOUT(bytesOf(alpha).contains("alpha start kiwi"), 10000);
        const QByteArray earlier = bytesOf(alpha);
        TALVO_VERIFY2(type(*ui, kind, QStringLiteral("mango")), qPrintable(ui->dump()));
        QTRY_VERIFY_WITH_TIMEOUT(bytesOf(alpha).contains("alpha start kiwi mango"), 10000);

        const auto echo = [&] {
            return byRename ? writeByRename(alpha, earlier) : writeInPlace(alpha, earlier);
        };
        if (!afterLeaving)
            QVERIFY(echo());
        TALVO_VERIFY2(open(*ui, kind, QStringLiteral("Beta"), QStringLiteral("beta start")),
                      qPrintable(ui->dump()));
        if (afterLeaving) {
            QVERIFY(echo());
            TALVO_VERIFY2(open(*ui, kind, QStringLiteral("Alpha"), QStringLiteral("alpha start kiwi mango")),
                          qPrintable(shownText(*ui, kind)));
            TALVO_VERIFY2(type(*ui, kind, QStringLiteral("peach")), qPrintable(ui->dump()));
            QTRY_VERIFY_WITH_TIMEOUT(bytesOf(alpha).contains("alpha start kiwi mango peach"), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(bytesOf(alpha).contains("alpha start kiwi mango"), 10000);
        }
        const QByteArray last = bytesOf(alpha);
        QCOMPARE(itemFiles(talvo, kind).size(), 2);
        QCOMPARE(keptBothNotices(*ui), 0);

        QVERIFY(quitWithTheKeys(talvo));
        QCOMPARE(itemFiles(talvo, kind).size(), 2);
        QCOMPARE(bytesOf(alpha), last);
    }
};

QTEST_GUILESS_MAIN(ItemFilesEndToEndTest)
#include "tst_item_files_e2e.moc"
