// Notes as a person keeps them, with the real program under the test X server: a new note in the Notes
// section, Markdown typed into it, quit; started again, the note and its file hold the typed text, and the
// note's chat panel opens beside it. A line of pasted data hundreds of kilobytes long is kept whole.
#include "AtSpiDriver.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "XdoTool.h"
#include "defaults/DefaultsKeys.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

class NotesEndToEndTest : public QObject
{
    Q_OBJECT

    // Typed line by line, with the Return key between the lines.
    static inline const QString typed = QStringLiteral("# Groceries\n\n- **milk**\n- eggs");

    static QString notesDir(const TalvoUnderTest& talvo)
    {
        return talvo.dataDir() + QStringLiteral("/LocalNotes");
    }

    static QStringList noteFiles(const TalvoUnderTest& talvo)
    {
        return QDir(notesDir(talvo)).entryList({QStringLiteral("*.md")}, QDir::Files);
    }

    static QStringList chatFiles(const TalvoUnderTest& talvo)
    {
        return QDir(talvo.chatsDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
    }

    static QString fileText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Starts Talvo and opens its Notes section with a click, as a person does; the window is active.
    static std::unique_ptr<AtSpiDriver> openNotes(TalvoUnderTest& talvo)
    {
        if (!talvo.start() || !talvo.waitForLog(QStringLiteral("📱 APP: Showing the content")) ||
            !talvo.activateMainWindow())
            return {};
        auto ui = std::make_unique<AtSpiDriver>(talvo.pid());
        if (!ui->waitFor(QStringLiteral("Notes"), QStringLiteral("list item")).click() ||
            !ui->waitFor(QStringLiteral("New Note"), QStringLiteral("push button")))
            return {};
        return ui;
    }

    // A new note made with the "New Note" button: its editor takes the keyboard and its file is written. The
    // file's path, or none when either did not happen.
    static QString newNote(AtSpiDriver& ui, const TalvoUnderTest& talvo, AtSpiElement& editor)
    {
        if (!ui.find(QStringLiteral("New Note"), QStringLiteral("push button")).press())
            return {};
        editor = ui.waitFor(QStringLiteral("Note text"), QStringLiteral("text"));
        if (!editor || !QTest::qWaitFor([&editor] { return editor.isFocused(); }, 5000) ||
            !QTest::qWaitFor([&talvo] { return noteFiles(talvo).size() == 1; }, 10000))
            return {};
        return notesDir(talvo) + u'/' + noteFiles(talvo).first();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
    }

    void aTypedNoteIsThereAfterARestartWithItsChat()
    {
        TalvoUnderTest talvo(QStringLiteral("notes-e2e"));
        talvo.storeProfile();
        talvo.defaults().set(DefaultsKeys::isNotesEnabled, true);

        std::unique_ptr<AtSpiDriver> ui = openNotes(talvo);
        QVERIFY(ui);
        // A new, empty note takes the keyboard in its editor.
        AtSpiElement editor;
        const QString file = newNote(*ui, talvo, editor);
        QVERIFY2(!file.isEmpty(), qPrintable(ui->dump()));
        const QStringList lines = typed.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                XdoTool::key(QStringLiteral("Return"));
            XdoTool::type(lines.at(i));
        }
        QTRY_COMPARE_WITH_TIMEOUT(editor.text(), typed, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fileText(file).endsWith(QStringLiteral("\n\n") + typed), 10000);
        // The note's chat opened beside it while the person typed, and the keys stayed in the note.
        AtSpiElement message = ui->waitFor(QStringLiteral("Message"), QStringLiteral("text"));
        QVERIFY2(message, qPrintable(ui->dump()));
        QVERIFY(message.text().isEmpty());
        QVERIFY(editor.isFocused());
        QTRY_COMPARE_WITH_TIMEOUT(chatFiles(talvo).size(), 1, 10000);
        QVERIFY(talvo.quit());
        ui.reset();

        // Started again: the one note is listed and shown with the typed text, its file unchanged.
        const QString stored = fileText(file);
        ui = openNotes(talvo);
        QVERIFY(ui);
        editor = ui->waitFor(QStringLiteral("Note text"), QStringLiteral("text"));
        QVERIFY2(editor, qPrintable(ui->dump()));
        QTRY_COMPARE_WITH_TIMEOUT(editor.text(), typed, 10000);
        QCOMPARE(noteFiles(talvo), QStringList{QFileInfo(file).fileName()});
        QCOMPARE(fileText(file), stored);

        // Its chat opens beside it again: the same chat, not a second one.
        message = ui->waitFor(QStringLiteral("Message"), QStringLiteral("text"));
        QVERIFY2(message, qPrintable(ui->dump()));
        QVERIFY(ui->find(QStringLiteral("New Chat"), QStringLiteral("push button")));
        QCOMPARE(chatFiles(talvo).size(), 1);
        QVERIFY(talvo.quit());
    }

    // A note typed in and emptied, then a new note: Ctrl+Z there brings back nothing of the first.
    void undoInANewNoteBringsNothingOfTheLast()
    {
        TalvoUnderTest talvo(QStringLiteral("notes-e2e-undo"));
        talvo.storeProfile();
        talvo.defaults().set(DefaultsKeys::isNotesEnabled, true);
        std::unique_ptr<AtSpiDriver> ui = openNotes(talvo);
        QVERIFY(ui);
        AtSpiElement editor;
        const QString first = newNote(*ui, talvo, editor);
        QVERIFY2(!first.isEmpty(), qPrintable(ui->dump()));
        XdoTool::type(QStringLiteral("draft"));
        QTRY_VERIFY_WITH_TIMEOUT(fileText(first).endsWith(QStringLiteral("\n\ndraft")), 10000);
        XdoTool::key(QStringLiteral("ctrl+a"));
        XdoTool::key(QStringLiteral("Delete"));
        QTRY_VERIFY_WITH_TIMEOUT(!fileText(first).contains(QStringLiteral("draft")), 10000);

        QVERIFY(ui->find(QStringLiteral("New Note"), QStringLiteral("push button")).press());
        QTRY_COMPARE_WITH_TIMEOUT(noteFiles(talvo).size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(editor.isFocused(), 5000);
        const QString second =
            notesDir(talvo) + u'/' +
            noteFiles(talvo).at(noteFiles(talvo).indexOf(QFileInfo(first).fileName()) == 0 ? 1 : 0);
        XdoTool::key(QStringLiteral("ctrl+z"));
        XdoTool::type(QStringLiteral("x"));
        QTRY_VERIFY_WITH_TIMEOUT(fileText(second).endsWith(QStringLiteral("\n\nx")), 10000);
        QCOMPARE(editor.text(), QStringLiteral("x"));
        QVERIFY(!fileText(first).contains(QStringLiteral("draft")));
        QVERIFY(talvo.quit());
    }

    // Data pasted from another program as one line of a quarter of a megabyte, typed after, saved; started
    // again, the note takes more typing at the end of that line, and its file holds every character.
    void aPastedVeryLongLineIsKeptWhole()
    {
        TalvoUnderTest talvo(QStringLiteral("notes-e2e-long-line"));
        talvo.storeProfile();
        talvo.defaults().set(DefaultsKeys::isNotesEnabled, true);
        QString line;
        for (int i = 0; i < 40'000; ++i)
            line += QStringLiteral("w%1 ").arg(i);

        std::unique_ptr<AtSpiDriver> ui = openNotes(talvo);
        QVERIFY(ui);
        AtSpiElement editor;
        const QString file = newNote(*ui, talvo, editor);
        QVERIFY2(!file.isEmpty(), qPrintable(ui->dump()));

        // Another program holds the line on the clipboard.
        QProcess holder;
        holder.start(QStringLiteral("xclip"),
                     {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY(holder.waitForStarted());
        holder.write(line.toUtf8());
        holder.closeWriteChannel();
        const auto clipboard = [] {
            QProcess reader;
            reader.start(QStringLiteral("xclip"),
                         {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
            reader.waitForFinished(5000);
            return QString::fromUtf8(reader.readAllStandardOutput());
        };
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), line, 10000);
        XdoTool::key(QStringLiteral("ctrl+v"));
        XdoTool::type(QStringLiteral("END"));
        QTRY_VERIFY_WITH_TIMEOUT(
            fileText(file).endsWith(QStringLiteral("\n\n") + line + QStringLiteral("END")), 20000);
        holder.kill();
        holder.waitForFinished();
        QVERIFY(talvo.quit());
        ui.reset();

        ui = openNotes(talvo);
        QVERIFY(ui);
        editor = ui->waitFor(QStringLiteral("Note text"), QStringLiteral("text"));
        QVERIFY2(editor, qPrintable(ui->dump()));
        QVERIFY(editor.click());
        QTRY_VERIFY_WITH_TIMEOUT(editor.isFocused(), 5000);
        XdoTool::key(QStringLiteral("ctrl+End"));
        XdoTool::type(QStringLiteral("!"));
        QTRY_VERIFY_WITH_TIMEOUT(
            fileText(file).endsWith(QStringLiteral("\n\n") + line + QStringLiteral("END!")), 20000);
        QCOMPARE(noteFiles(talvo).size(), 1);
        QVERIFY(talvo.quit());
    }
};

QTEST_GUILESS_MAIN(NotesEndToEndTest)
#include "tst_notes_e2e.moc"
