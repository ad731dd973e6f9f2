// Notes as a person keeps them, with the real program under the test X server: a new note in the Notes
// section, Markdown typed into it, quit; started again, the note and its file hold the typed text, and the
// note's chat panel opens beside it. A line of pasted data hundreds of kilobytes long is kept whole, and so
// is every key that reaches a note of megabytes while the program is still busy with the key before.
#include "AtSpiDriver.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "XdoTool.h"
#include "defaults/DefaultsKeys.h"
#include "notes/LongLinePieces.h"
#include "notes/NoteStorage.h"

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

    // The note's text as its file holds it, after the title heading.
    static QString noteText(const QString& path, const QString& title)
    {
        const QString text = fileText(path);
        const QString heading = QStringLiteral("\n\n# ") + title + QStringLiteral("\n\n");
        const qsizetype at = text.indexOf(heading);
        return at < 0 ? QString() : text.mid(at + heading.size());
    }

    // Where two long texts first differ, with a little of each around it, for a failure message.
    static QString difference(const QString& actual, const QString& expected)
    {
        qsizetype at = 0;
        while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
            ++at;
        return QStringLiteral("%1 and %2 characters, first difference at %3: \"%4\" instead of \"%5\"")
            .arg(actual.size())
            .arg(expected.size())
            .arg(at)
            .arg(actual.mid(std::max<qsizetype>(0, at - 20), 40),
                 expected.mid(std::max<qsizetype>(0, at - 20), 40));
    }

    // Where a position of a note's text lies in its editor, which holds each long line in pieces with a
    // paragraph break between two pieces: at the start of a piece, on the piece's side of that break when
    // `inPiece` is true.
    static int editorOffset(const QString& text, qsizetype position, bool inPiece)
    {
        qsizetype seams = 0;
        for (qsizetype lineStart = 0; lineStart <= position && lineStart <= text.size();) {
            qsizetype lineEnd = text.indexOf(u'\n', lineStart);
            if (lineEnd < 0)
                lineEnd = text.size();
            for (const qsizetype start :
                 LongLinePieces::pieceStarts(QStringView(text).mid(lineStart, lineEnd - lineStart)))
                if (lineStart + start < position || (inPiece && lineStart + start == position))
                    ++seams;
            lineStart = lineEnd + 1;
        }
        return int(position + seams);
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
        TALVO_VERIFY2(!file.isEmpty(), qPrintable(ui->dump()));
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
        TALVO_VERIFY2(message, qPrintable(ui->dump()));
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
        TALVO_VERIFY2(editor, qPrintable(ui->dump()));
        QTRY_COMPARE_WITH_TIMEOUT(editor.text(), typed, 10000);
        QCOMPARE(noteFiles(talvo), QStringList{QFileInfo(file).fileName()});
        QCOMPARE(fileText(file), stored);

        // Its chat opens beside it again: the same chat, not a second one.
        message = ui->waitFor(QStringLiteral("Message"), QStringLiteral("text"));
        TALVO_VERIFY2(message, qPrintable(ui->dump()));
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
        TALVO_VERIFY2(!first.isEmpty(), qPrintable(ui->dump()));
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
        TALVO_VERIFY2(!file.isEmpty(), qPrintable(ui->dump()));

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
        TALVO_VERIFY2(editor, qPrintable(ui->dump()));
        QVERIFY(editor.click());
        QTRY_VERIFY_WITH_TIMEOUT(editor.isFocused(), 5000);
        XdoTool::key(QStringLiteral("ctrl+End"));
        XdoTool::type(QStringLiteral("!"));
        QTRY_VERIFY_WITH_TIMEOUT(
            fileText(file).endsWith(QStringLiteral("\n\n") + line + QStringLiteral("END!")), 20000);
        QCOMPARE(noteFiles(talvo).size(), 1);
        QVERIFY(talvo.quit());
    }

    // A note of megabytes, its lines hundreds of kilobytes long: every keystroke in it keeps the program busy
    // for a while, so keys sent at once pile up and reach the editor together. Two bursts: the text of a
    // whole piece of a long line deleted and a line typed in its place, and a line break typed where
    // Backspace joined two pieces. The saved file holds every character and every line break of them.
    void keysArrivingTogetherInABigNoteAreAllKept()
    {
        TalvoUnderTest talvo(QStringLiteral("notes-e2e-big-note"));
        talvo.storeProfile();
        talvo.defaults().set(DefaultsKeys::isNotesEnabled, true);
        QString line;
        for (int i = 0; line.size() < 200'000; ++i)
            line += QStringLiteral("w%1 ").arg(i);
        QString text;
        for (int i = 0; text.size() < 2'000'000; ++i)
            text += QStringLiteral("## Section %1\n").arg(i) + line + u'\n';
        const QString title = QStringLiteral("Big");
        const QString id = QStringLiteral("0c6bd7b2-3f27-4c38-9f5e-8a39b8b5a001");
        const QString file = notesDir(talvo) + u'/' + id + QStringLiteral(".md");
        QVERIFY(QDir().mkpath(notesDir(talvo)));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            const QDateTime date = QDateTime::currentDateTimeUtc();
            out.write(NoteStorage::fileText({id, title, text, date, date}));
        }

        std::unique_ptr<AtSpiDriver> ui = openNotes(talvo);
        QVERIFY(ui);
        AtSpiElement editor = ui->waitFor(QStringLiteral("Note text"), QStringLiteral("text"), 60000);
        TALVO_VERIFY2(editor, qPrintable(ui->dump()));
        QVERIFY(editor.click());
        QTRY_VERIFY_WITH_TIMEOUT(editor.isFocused(), 20000);

        // The third piece of a long line in the middle of the note, its text selected and deleted; "x", a
        // line break and "y" typed in its place.
        const qsizetype middleLine = text.indexOf(QStringLiteral("## Section 6\n")) + 13;
        const QList<qsizetype> pieces = LongLinePieces::pieceStarts(QStringView(line));
        QVERIFY(pieces.size() > 3);
        const qsizetype from = middleLine + pieces.at(1);
        const qsizetype to = middleLine + pieces.at(2);
        QVERIFY(editor.selectText(editorOffset(text, from, true), editorOffset(text, to, false)));
        XdoTool::keysAtOnce(QStringLiteral("Delete x Return y"));
        QString expected = text;
        expected.replace(from, to - from, QStringLiteral("x\ny"));
        QVERIFY2(QTest::qWaitFor([&] { return noteText(file, title) == expected; }, 120000),
                 qPrintable(difference(noteText(file, title), expected)));

        // At the start of a piece of another long line: Backspace takes the character before the seam, and
        // the line break and the word after it stay.
        const qsizetype seam = text.indexOf(QStringLiteral("## Section 2\n")) + 13 + pieces.at(0);
        QVERIFY(editor.selectText(editorOffset(expected, seam, true), editorOffset(expected, seam, true)));
        XdoTool::keysAtOnce(QStringLiteral("BackSpace Return q Return"));
        expected.replace(seam - 1, 1, QStringLiteral("\nq\n"));
        QVERIFY2(QTest::qWaitFor([&] { return noteText(file, title) == expected; }, 120000),
                 qPrintable(difference(noteText(file, title), expected)));
        QVERIFY(talvo.quit(30000));
        QCOMPARE(QDir(notesDir(talvo)).entryList({QStringLiteral("*.md")}, QDir::Files),
                 QStringList{id + QStringLiteral(".md")});
        QVERIFY2(noteText(file, title) == expected, qPrintable(difference(noteText(file, title), expected)));
    }
};

QTEST_GUILESS_MAIN(NotesEndToEndTest)
#include "tst_notes_e2e.moc"
