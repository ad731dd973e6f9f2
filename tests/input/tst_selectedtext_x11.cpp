#include "SelectedTextCapture.h"
#include "SlowClipboardOwner.h"
#include "TargetProcess.h"
#include "XServerKeys.h"

#include "accessibility/Accessibility.h"
#include "defaults/UserDefaults.h"
#include "input/TextInsertionService.h"
#include "input/TextSelectionService.h"
#include "pasteboard/Pasteboard.h"
#include "scheduler/ManualScheduler.h"
#include "workspace/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <unistd.h>

// A program the test drives is missing, or did not start in the time a loaded machine needs: skipped when run
// alone, a failure under scripts/test, where every program the tests drive is installed.
#define REQUIRE_PROGRAM(condition, why)                                                                      \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            if (qEnvironmentVariableIntValue("TALVO_TEST_SERVICES") == 1)                                    \
                QFAIL(qPrintable(QString(why)));                                                             \
            QSKIP(qPrintable(QString(why)));                                                                 \
        }                                                                                                    \
    } while (false)

// The text selected across two paragraphs in programs people use, as the selection capture hands it over:
// what the person selected, whatever part of it the program's accessibility answer holds.
class SelectedTextX11Test : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    XServerKeys keys;
    QString scratch;

    // A program in a process group of its own, so that every process it starts ends with it.
    struct Program
    {
        QProcess process;
        ~Program()
        {
            if (process.state() == QProcess::NotRunning)
                return;
            const pid_t group = pid_t(process.processId());
            ::kill(-group, SIGTERM);
            if (!process.waitForFinished(10000))
                ::kill(-group, SIGKILL);
            process.waitForFinished(3000);
        }
    };

    // LibreOffice Calc with one sheet, its cells A1 and B1 holding "Alpha cell" and "Beta cell", A2 and B2
    // "Gamma cell" and the number 42; started once for the tests that use it, as it starts in tens of
    // seconds.
    std::unique_ptr<Program> calc;

    void startCalc()
    {
        if (calc)
            return;
        calc = std::make_unique<Program>();
        calc->process.setChildProcessModifier([] { ::setpgid(0, 0); });
        calc->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        calc->process.setStandardOutputFile(QProcess::nullDevice());
        calc->process.start(
            QStringLiteral("soffice"),
            {QStringLiteral("--norestore"), QStringLiteral("--nologo"),
             QStringLiteral("-env:UserInstallation=") +
                 QUrl::fromLocalFile(scratch + QStringLiteral("/libreoffice-calc-user")).toString(),
             QStringLiteral("--calc"), scratch + QStringLiteral("/one-cell.fods")});
        QVERIFY2(calc->process.waitForStarted(60000), "LibreOffice Calc cannot start");
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(QStringLiteral("libreoffice")), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(Accessibility::shared().focusedApplication().has_value(), 60000);
    }

    static bool hasCalc()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty() &&
               QFile::exists(QStringLiteral("/usr/lib/libreoffice/program/libsclo.so"));
    }

    static bool frontmostIs(const QString& wmClassPart)
    {
        const auto app = Workspace::shared().frontmostApplication();
        return app && app->identifier().contains(wmClassPart, Qt::CaseInsensitive);
    }

    // The role of the element with the keyboard focus in the program in front.
    static QString focusedRole()
    {
        Accessibility& ax = Accessibility::shared();
        const auto application = ax.focusedApplication();
        const auto focused = application ? ax.focusedElement(*application)
                                         : Result<AccessibleElement>(std::unexpected(application.error()));
        return focused ? ax.role(*focused).value_or(QString()) : QString();
    }

    // Cell A1 selected on the sheet and not being edited. A program starting on a loaded machine is slow to
    // tell, and may first show a window of its own over the sheet: that is left, and the first cell chosen,
    // until the sheet has the focus. Empty when it has, else the role found.
    static QString sheetFocusedAtTheFirstCell()
    {
        QElapsedTimer waiting;
        waiting.start();
        QString role = focusedRole();
        do {
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("ctrl+Home")});
            QTest::qWait(1000);
            role = focusedRole();
        } while (role != QLatin1String("AXTable") && waiting.elapsed() < 90000);
        return role == QLatin1String("AXTable") ? QString()
               : role.isEmpty()                 ? QStringLiteral("nothing")
                                                : role;
    }

    static QString primarySelection()
    {
        return QString::fromUtf8(
            runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "AT-SPI bus");
        scratch = TestServices::scratchDir(QStringLiteral("selected-text-x11"));
        defaults = std::make_unique<UserDefaults>(scratch + QStringLiteral("/d.conf"));
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);

        // Firefox takes a profile folder only when it exists.
        QVERIFY(QDir().mkpath(scratch + QStringLiteral("/firefox-profile")));
        QFile page(scratch + QStringLiteral("/page.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<!doctype html><meta charset=utf-8><title>Page</title>"
                   "<p>Alpha paragraph one.</p><p>Beta paragraph two.</p>");
        page.close();
        // A word processor's document in its flat form: two paragraphs.
        QFile sheet(scratch + QStringLiteral("/one-cell.fods"));
        QVERIFY(sheet.open(QIODevice::WriteOnly));
        sheet.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet><table:table table:name="Sheet1">
  <table:table-row><table:table-cell office:value-type="string"><text:p>Alpha cell</text:p></table:table-cell>
   <table:table-cell office:value-type="string"><text:p>Beta cell</text:p></table:table-cell></table:table-row>
  <table:table-row><table:table-cell office:value-type="string"><text:p>Gamma cell</text:p></table:table-cell>
   <table:table-cell office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell>
  </table:table-row>
 </table:table></office:spreadsheet></office:body>
</office:document>
)");
        sheet.close();
        QFile document(scratch + QStringLiteral("/two-paragraphs.fodt"));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body><office:text>
  <text:p>Alpha paragraph one.</text:p>
  <text:p>Beta paragraph two.</text:p>
 </office:text></office:body>
</office:document>
)");
    }
    void cleanupTestCase()
    {
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    void bothParagraphsAreCaptured_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("windowClass");
        const QString page = QUrl::fromLocalFile(scratch + QStringLiteral("/page.html")).toString();
        // Its page answers with one object replacement character per paragraph.
        QTest::newRow("web page in Firefox")
            << "firefox-esr"
            << QStringList{QStringLiteral("--no-remote"), QStringLiteral("--new-instance"),
                           QStringLiteral("--profile"), scratch + QStringLiteral("/firefox-profile"), page}
            << "firefox";
        // Started normally, it keeps its pages off the accessibility bus.
        QTest::newRow("web page in Chromium")
            << "chromium"
            << QStringList{QStringLiteral("--no-sandbox"),
                           QStringLiteral("--user-data-dir=") + scratch + QStringLiteral("/chromium-profile"),
                           QStringLiteral("--disable-gpu"),
                           QStringLiteral("--no-first-run"),
                           QStringLiteral("--disable-background-networking"),
                           QStringLiteral("--disable-component-update"),
                           QStringLiteral("--disable-sync"),
                           QStringLiteral("--password-store=basic"),
                           QStringLiteral("--app=") + page}
            << "chromium";
        // The paragraph with the caret answers with its own part of the selection.
        QTest::newRow("two paragraphs in LibreOffice Writer")
            << "soffice"
            << QStringList{QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                           QStringLiteral("-env:UserInstallation=") +
                               QUrl::fromLocalFile(scratch + QStringLiteral("/libreoffice-user")).toString(),
                           QStringLiteral("--writer"), scratch + QStringLiteral("/two-paragraphs.fodt")}
            << "libreoffice";
    }
    void bothParagraphsAreCaptured()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, windowClass);
        REQUIRE_PROGRAM(!QStandardPaths::findExecutable(program).isEmpty(),
                        program + QStringLiteral(" is not installed (scripts/install-deps)"));
        Program target;
        target.process.setChildProcessModifier([] { ::setpgid(0, 0); });
        target.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        target.process.setStandardOutputFile(QProcess::nullDevice());
        target.process.start(program, arguments);
        REQUIRE_PROGRAM(target.process.waitForStarted(60000), program + QStringLiteral(" cannot start"));
        // A cold start under load takes many seconds.
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(windowClass), 90000);

        // Select all, as a person does, until the program has put both paragraphs on the primary selection
        // (a window shown is not yet a document that takes keys).
        QElapsedTimer clock;
        clock.start();
        QString primary;
        while (clock.elapsed() < 60000) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
            primary = primarySelection();
            if (primary.contains(QStringLiteral("Alpha paragraph one.")) &&
                primary.contains(QStringLiteral("Beta paragraph two.")))
                break;
            QTest::qWait(200);
        }
        QVERIFY2(primary.contains(QStringLiteral("Alpha paragraph one.")), qPrintable(primary));
        QVERIFY2(frontmostIs(windowClass), "the program lost the focus");

        TextSelectionService service(keys.injector);
        const auto selected = captureSelectedText(service, scheduler, 20000);
        QVERIFY(selected);
        QVERIFY2(!selected->contains(QChar::ObjectReplacementCharacter), qPrintable(*selected));
        QCOMPARE(*selected, primary);
    }

    // Programs whose selection is found through their primary selection, selected as a person selects
    // there (a terminal full of one line, which a triple click anywhere selects); the person's clipboard is
    // theirs throughout.
    void aSelectionInAProgramServingItsOwnWayIsCaptured_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QStringList>("select");
        QTest::addColumn<QString>("expected");
        // A triple click well inside the active window, on a line of the terminal's text.
        const QStringList tripleClick{QStringLiteral("getactivewindow"),
                                      QStringLiteral("mousemove"),
                                      QStringLiteral("--window"),
                                      QStringLiteral("%1"),
                                      QStringLiteral("60"),
                                      QStringLiteral("200"),
                                      QStringLiteral("click"),
                                      QStringLiteral("--repeat"),
                                      QStringLiteral("3"),
                                      QStringLiteral("--delay"),
                                      QStringLiteral("80"),
                                      QStringLiteral("1")};
        // It serves its selections from an X connection of their own, beside the one of its window.
        QTest::newRow("a line of a terminal, triple-clicked in Alacritty")
            << "alacritty"
            << QStringList{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("yes 'Alpha line of a terminal' | head -n 80; exec sleep 600")}
            << "alacritty" << tripleClick << "Alpha line of a terminal";
        // Once lines have scrolled away, it answers the accessibility bus with other lines' text than the one
        // selected: lines of their own scroll away before the ones clicked on. Its window is brought to the
        // front first, as the window manager may not have made a terminal just started the active window.
        const auto konsole = [](const QString& line) {
            return QStringList{QStringLiteral("--separate"),
                               QStringLiteral("--nofork"),
                               QStringLiteral("-e"),
                               QStringLiteral("sh"),
                               QStringLiteral("-c"),
                               QStringLiteral("seq 1 300; yes '%1' | head -n 80; exec sleep 600").arg(line)};
        };
        const QStringList konsoleTripleClick{QStringLiteral("search"),
                                             QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--class"),
                                             QStringLiteral("konsole"),
                                             QStringLiteral("windowactivate"),
                                             QStringLiteral("--sync"),
                                             QStringLiteral("%1"),
                                             QStringLiteral("mousemove"),
                                             QStringLiteral("--window"),
                                             QStringLiteral("%1"),
                                             QStringLiteral("60"),
                                             QStringLiteral("200"),
                                             QStringLiteral("click"),
                                             QStringLiteral("--repeat"),
                                             QStringLiteral("3"),
                                             QStringLiteral("--delay"),
                                             QStringLiteral("80"),
                                             QStringLiteral("1")};
        const QString sentence =
            QStringLiteral("Alpha sentence of the terminal, selected whole by a person ok");
        QTest::newRow("a sentence of 61 characters, triple-clicked in Konsole")
            << "konsole" << konsole(sentence) << "konsole" << konsoleTripleClick << sentence;
        const QString wrapped = QStringLiteral(
            "Beta block of a terminal that runs on past the width of its window, so that the terminal wraps "
            "it onto a second row of its screen, and it ends here whole.");
        QTest::newRow("a line of 154 characters on two rows, triple-clicked in Konsole")
            << "konsole" << konsole(wrapped) << "konsole" << konsoleTripleClick << wrapped;
        // It takes the clipboard whenever another program reads its primary selection.
        QTest::newRow("two paragraphs in AbiWord")
            << "abiword" << QStringList{scratch + QStringLiteral("/two-paragraphs.txt")} << "abiword"
            << QStringList{QStringLiteral("key"), QStringLiteral("ctrl+a")}
            << "Alpha paragraph one.\n\nBeta paragraph two.";
        // A selection made with the keys, which it may serve without its text: then it is copied.
        QTest::newRow("a line selected with the keys in AbiWord")
            << "abiword" << QStringList{scratch + QStringLiteral("/two-paragraphs.txt")} << "abiword"
            << QStringList{QStringLiteral("key"), QStringLiteral("ctrl+Home"), QStringLiteral("shift+End")}
            << "Alpha paragraph one.";
    }
    void aSelectionInAProgramServingItsOwnWayIsCaptured()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, windowClass);
        QFETCH(QStringList, select);
        QFETCH(QString, expected);
        REQUIRE_PROGRAM(!QStandardPaths::findExecutable(program).isEmpty(),
                        program + QStringLiteral(" is not installed (scripts/install-deps)"));
        QFile document(scratch + QStringLiteral("/two-paragraphs.txt"));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write("Alpha paragraph one.\n\nBeta paragraph two.\n");
        document.close();
        Program target;
        target.process.setChildProcessModifier([] { ::setpgid(0, 0); });
        target.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        target.process.setStandardOutputFile(QProcess::nullDevice());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Drawn without a graphics card, as under any virtual X server.
        environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        target.process.setProcessEnvironment(environment);
        target.process.start(program, arguments);
        REQUIRE_PROGRAM(target.process.waitForStarted(60000), program + QStringLiteral(" cannot start"));
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(windowClass), 90000);

        // Selected as a person does, until the program has put the selection on the primary selection (a
        // window shown is not yet one that takes the mouse and the keys).
        QElapsedTimer clock;
        clock.start();
        QString primary;
        while (clock.elapsed() < 60000) {
            QProcess::execute(QStringLiteral("xdotool"), select);
            QTest::qWait(300);
            // It counts the end of its C string as part of the text.
            primary = primarySelection().remove(QChar(0)).trimmed();
            if (primary == expected)
                break;
        }
        QCOMPARE(primary, expected);
        QVERIFY2(frontmostIs(windowClass), "the program lost the focus");
        // Copied after the reads above: a program may take the clipboard as its selection is read.
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the person's copy");

        TextSelectionService service(keys.injector);
        const auto selected = captureSelectedText(service, scheduler, 20000);
        QCOMPARE(selected.value_or(QString()).trimmed(), expected);
        for (int step = 0; step < 100; ++step) {
            scheduler.advance(0.01);
            QTest::qWait(10);
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
            QByteArray("the person's copy"), 5000);
    }

    // A primary selection read as the selection capture reads it: its program answering with no text has
    // none, and one that does not answer in time holds what is not known.
    void aPrimarySelectionNotAnsweredInTimeIsNotKnown_data()
    {
        QTest::addColumn<int>("formatsDelayMs");
        QTest::addColumn<int>("textDelayMs");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("unknown");
        constexpr int never = SlowClipboardOwner::kNever;
        QTest::newRow("answered, with no text") << 0 << 0 << QByteArray() << false;
        QTest::newRow("answered, with its text") << 0 << 0 << QByteArray("selected") << false;
        QTest::newRow("its formats never told") << never << 0 << QByteArray("selected") << true;
        QTest::newRow("its text never handed over") << 0 << never << QByteArray("selected") << true;
    }
    void aPrimarySelectionNotAnsweredInTimeIsNotKnown()
    {
        QFETCH(int, formatsDelayMs);
        QFETCH(int, textDelayMs);
        QFETCH(QByteArray, text);
        QFETCH(bool, unknown);
        SlowClipboardOwner owner;
        QVERIFY(owner.start({{QByteArrayLiteral("UTF8_STRING"), text, textDelayMs}}, formatsDelayMs,
                            QByteArrayLiteral("PRIMARY")));
        QTRY_VERIFY_WITH_TIMEOUT(Pasteboard::shared().selectionOwner() != 0, 5000);
        QObject context;
        std::optional<PasteboardContents> read;
        Pasteboard::shared().requestContents(false, true, &context,
                                             [&](const PasteboardContents& contents) { read = contents; });
        QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 10000);
        QCOMPARE(read->selectionUnknown, unknown);
        QCOMPARE(read->selectionText.value_or(QString()), unknown ? QString() : QString::fromUtf8(text));
    }

    // AbiWord takes the clipboard whenever its primary selection is read, even where it holds the clipboard
    // already: that claim is undone, and only that one. The person's own copy, made in AbiWord before the key
    // or just after it, is theirs: the clipboard ends as that copy.
    void thePersonsCopyOutlastsAReadOfAWordProcessorsSelection_data()
    {
        QTest::addColumn<bool>("copiedThereBefore");
        QTest::addColumn<bool>("copiedThereAfter");
        QTest::newRow("the person's last copy was made in AbiWord") << true << false;
        QTest::newRow("the person copies in AbiWord just after the key") << false << true;
    }
    void thePersonsCopyOutlastsAReadOfAWordProcessorsSelection()
    {
        QFETCH(bool, copiedThereBefore);
        QFETCH(bool, copiedThereAfter);
        REQUIRE_PROGRAM(!QStandardPaths::findExecutable(QStringLiteral("abiword")).isEmpty(),
                        QStringLiteral("abiword is not installed (scripts/install-deps)"));
        QFile document(scratch + QStringLiteral("/two-paragraphs.txt"));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write("Alpha paragraph one.\n\nBeta paragraph two.\n");
        document.close();
        Program target;
        target.process.setChildProcessModifier([] { ::setpgid(0, 0); });
        target.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        target.process.setStandardOutputFile(QProcess::nullDevice());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        target.process.setProcessEnvironment(environment);
        target.process.start(QStringLiteral("abiword"), {document.fileName()});
        REQUIRE_PROGRAM(target.process.waitForStarted(60000), QStringLiteral("abiword cannot start"));
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(QStringLiteral("abiword")), 90000);
        const auto clipboardText = [] {
            return QString::fromUtf8(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                               QStringLiteral("-o")}))
                .remove(QChar(0))
                .trimmed();
        };
        const auto selectAll = [] {
            QElapsedTimer clock;
            clock.start();
            QString primary;
            while (clock.elapsed() < 60000) {
                QProcess::execute(QStringLiteral("xdotool"),
                                  {QStringLiteral("key"), QStringLiteral("ctrl+a")});
                QTest::qWait(300);
                primary = primarySelection().remove(QChar(0)).trimmed();
                if (primary.contains(QStringLiteral("Beta paragraph two.")))
                    break;
            }
            return primary;
        };
        const QString whole = QStringLiteral("Alpha paragraph one.\n\nBeta paragraph two.");
        QString copied;
        if (copiedThereBefore) {
            // The first line copied there, then the whole text selected.
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 60000 && copied != QLatin1String("Alpha paragraph one.")) {
                QProcess::execute(QStringLiteral("xdotool"),
                                  {QStringLiteral("key"), QStringLiteral("ctrl+Home"),
                                   QStringLiteral("shift+End"), QStringLiteral("ctrl+c")});
                QTest::qWait(300);
                copied = clipboardText();
            }
            QCOMPARE(copied, QStringLiteral("Alpha paragraph one."));
            QCOMPARE(selectAll(), whole);
            QCOMPARE(clipboardText(), copied);
        } else {
            QCOMPARE(selectAll(), whole);
            runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                     "the person's copy");
        }
        QVERIFY2(frontmostIs(QStringLiteral("abiword")), "the program lost the focus");

        TextSelectionService service(keys.injector);
        QCOMPARE(
            captureSelectedText(service, scheduler, 20000).value_or(QString()).remove(QChar(0)).trimmed(),
            whole);
        // AbiWord's claim on the read is seen and undone.
        for (int step = 0; step < 30; ++step) {
            scheduler.advance(0.01);
            QTest::qWait(20);
        }
        if (copiedThereAfter) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+c")});
            copied = whole;
            QTest::qWait(1000);
        }
        for (int step = 0; step < 100; ++step) {
            scheduler.advance(0.01);
            QTest::qWait(10);
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            clipboardText(),
            copiedThereAfter || copiedThereBefore ? copied : QStringLiteral("the person's copy"), 5000);
    }

    // Dictation with a cell selected but not being edited: a paste would replace the whole cell, each
    // phrase the one before. The cell is left as it is, and the phrases of the dictation are kept together
    // on the clipboard, ready to paste once the cell is being edited. A cell being edited in place gets
    // every phrase where its cursor is (at the end of its text: the cell tells nothing of the text before
    // it), and the person's clipboard comes back.
    void phrasesIntoASelectedCellAreKeptTogether_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::newRow("selected, not being edited") << false;
        QTest::newRow("being edited in place (F2)") << true;
    }
    void phrasesIntoASelectedCellAreKeptTogether()
    {
        QFETCH(bool, editing);
        REQUIRE_PROGRAM(hasCalc(),
                        QStringLiteral("LibreOffice Calc is not installed (scripts/install-deps)"));
        startCalc();
        // The bounded search for the focused element may give up on a program this slow to answer: what
        // follows is about the selected cell, not about the search.
        const QString found = sheetFocusedAtTheFirstCell();
        REQUIRE_PROGRAM(
            found.isEmpty(),
            QStringLiteral("the spreadsheet's sheet was not found focused within 90 s (found: %1)")
                .arg(found));
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the person's copy");
        if (editing) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("F2")});
            QTRY_COMPARE_WITH_TIMEOUT(focusedRole(), QStringLiteral("AXParagraph"), 30000);
        }

        TextInsertionService service(keys.injector);
        QStringList kept;
        service.accessibilityTextInsertion.setSelectedCellKept([&](const QString& text) { kept << text; });
        const auto settled = [&] {
            return service.accessibilityTextInsertion.waitingCount() == 0 &&
                   !service.clipboardTextInsertion.isPasting() &&
                   !service.clipboardTextInsertion.isRestorePending() &&
                   service.clipboardTextInsertion.waitingCount() == 0 &&
                   !service.clipboardTextInsertion.hasStoredClipboard() &&
                   !service.clipboardTextInsertion.isPuttingBack();
        };
        const auto settle = [&] {
            QElapsedTimer clock;
            clock.start();
            while (!settled() && clock.elapsed() < 30000) {
                scheduler.advance(0.02);
                QTest::qWait(10);
            }
            return settled();
        };
        service.processTranscription(QStringLiteral("hello world"), true);
        if (!editing)
            QTRY_COMPARE_WITH_TIMEOUT(kept.size(), 1, 10000);
        QVERIFY(settle());
        service.processTranscription(QStringLiteral("this is a test"), true);
        if (!editing)
            QTRY_COMPARE_WITH_TIMEOUT(kept.size(), 2, 10000);
        QVERIFY(settle());
        if (editing) {
            QCOMPARE(kept, QStringList());
            QTRY_COMPARE_WITH_TIMEOUT(
                runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                QByteArray("the person's copy"), 5000);
        } else {
            // The kept phrases read on from each other, as they would have in the cell.
            QCOMPARE(kept.last(), QStringLiteral("Hello world this is a test "));
            QTRY_COMPARE_WITH_TIMEOUT(
                runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                QByteArray("Hello world this is a test "), 5000);
        }
        // Anything pasted would have reached the cell by now: the clipboard was read from another program.
        runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")}, {});
        QElapsedTimer clock;
        clock.start();
        QString cell;
        while (clock.elapsed() < 30000 && cell.isEmpty()) {
            QProcess::execute(QStringLiteral("xdotool"),
                              editing ? QStringList{QStringLiteral("key"), QStringLiteral("End"),
                                                    QStringLiteral("shift+Home")}
                                      : QStringList{QStringLiteral("key"), QStringLiteral("ctrl+shift+F2"),
                                                    QStringLiteral("End"), QStringLiteral("shift+Home")});
            QTest::qWait(300);
            cell = primarySelection();
        }
        QCOMPARE(cell, editing ? QStringLiteral("Alpha cellHello world this is a test ")
                               : QStringLiteral("Alpha cell"));
        // Back on the sheet, the edit dropped, as the program started.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    }

    // The selected-text key on a sheet: the cell under the cursor, or the cells selected, a row's cells
    // apart by tabs and rows on lines of their own, as a copy of them reads. The person's clipboard is
    // theirs throughout: nothing is copied.
    void theSelectedCellsOfASheetAreCaptured_data()
    {
        QTest::addColumn<QStringList>("pressed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a selected cell") << QStringList() << "Alpha cell";
        QTest::newRow("the cursor moved to a cell") << QStringList{QStringLiteral("Down")} << "Gamma cell";
        QTest::newRow("two cells of a row")
            << QStringList{QStringLiteral("shift+Right")} << "Alpha cell\tBeta cell";
        QTest::newRow("a block of cells")
            << QStringList{QStringLiteral("shift+Right"), QStringLiteral("shift+Down")}
            << "Alpha cell\tBeta cell\nGamma cell\t42";
    }
    void theSelectedCellsOfASheetAreCaptured()
    {
        QFETCH(QStringList, pressed);
        QFETCH(QString, expected);
        REQUIRE_PROGRAM(hasCalc(),
                        QStringLiteral("LibreOffice Calc is not installed (scripts/install-deps)"));
        // Listening to the programs' focus from the start, as Talvo does.
        (void)Accessibility::shared().lastFocusedElement();
        startCalc();
        const QString found = sheetFocusedAtTheFirstCell();
        REQUIRE_PROGRAM(
            found.isEmpty(),
            QStringLiteral("the spreadsheet's sheet was not found focused within 90 s (found: %1)")
                .arg(found));
        if (!pressed.isEmpty()) {
            QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} << pressed);
            QTest::qWait(500);
        }
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the person's copy");

        TextSelectionService service(keys.injector);
        std::optional<QString> selected = captureSelectedText(service, scheduler, 20000);
        // A busy program may tell of its cursor a while after the key: asked again for up to half a minute.
        QElapsedTimer clock;
        clock.start();
        while (selected != expected && clock.elapsed() < 30000) {
            QTest::qWait(1000);
            selected = captureSelectedText(service, scheduler, 20000);
        }
        QCOMPARE(selected, std::optional<QString>(expected));
        for (int step = 0; step < 100; ++step) {
            scheduler.advance(0.01);
            QTest::qWait(10);
        }
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the person's copy"));
    }

    // A spreadsheet tells the accessibility bus that its sheet has 2147483647 cells and makes each one it is
    // asked for. With the text of the input line selected, the capture finds it without the program
    // walking its cells: the program answers at once afterwards, as it did before.
    void aSpreadsheetIsNotMadeToWalkItsCells()
    {
        REQUIRE_PROGRAM(hasCalc(),
                        QStringLiteral("LibreOffice Calc is not installed (scripts/install-deps)"));
        startCalc();
        const auto application = Accessibility::shared().focusedApplication();
        QVERIFY(application);

        // Into the input line, its text selected, until the program has put it on the primary selection.
        QElapsedTimer clock;
        clock.start();
        QString primary;
        while (clock.elapsed() < 60000 && primary != QLatin1String("Alpha cell")) {
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("ctrl+shift+F2"), QStringLiteral("End"),
                               QStringLiteral("shift+Home")});
            QTest::qWait(300);
            primary = primarySelection();
        }
        QCOMPARE(primary, QStringLiteral("Alpha cell"));

        TextSelectionService service(keys.injector);
        // On a busy machine the program may tell of the focus in its input line, or of the selection there, a
        // while after the selection: select again and look again, for up to a minute.
        std::optional<QString> selected = captureSelectedText(service, scheduler, 20000);
        clock.restart();
        while (selected != QStringLiteral("Alpha cell") && clock.elapsed() < 60000) {
            QTest::qWait(1000);
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("End"), QStringLiteral("shift+Home")});
            QTest::qWait(300);
            selected = captureSelectedText(service, scheduler, 20000);
        }
        QCOMPARE(selected, std::optional<QString>(QStringLiteral("Alpha cell")));
        // A program walking its cells answers nothing else for minutes.
        QDBusConnection bus = QDBusConnection::connectToBus(
            QDBusConnection::sessionBus()
                .call(QDBusMessage::createMethodCall(
                    QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")))
                .arguments()
                .value(0)
                .toString(),
            QStringLiteral("calc-check"));
        const QDBusMessage answer =
            bus.call(QDBusMessage::createMethodCall(application->service, application->path,
                                                    QStringLiteral("org.a11y.atspi.Accessible"),
                                                    QStringLiteral("GetRoleName")),
                     QDBus::Block, 10000);
        QDBusConnection::disconnectFromBus(QStringLiteral("calc-check"));
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
    }
};

QTEST_MAIN(SelectedTextX11Test)
#include "tst_selectedtext_x11.moc"
