#include "BrowserTarget.h"
#include "TargetProcess.h"
#include "XServerKeys.h"

#include "XdoTool.h"
#include "accessibility/Accessibility.h"
#include "app/wiring/InsertionServiceSession.h"
#include "defaults/UserDefaults.h"
#include "input/TextInsertionService.h"
#include "scheduler/ManualScheduler.h"
#include "workspace/Workspace.h"

#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// Dictation reaches every kind of field it types into, phrase by phrase, through the whole insertion road,
// with the desktop's accessibility switch as the run finds it. CTest runs this test twice: in the test
// session, whose switch is on, and in a D-Bus session of its own, whose switch is off
// (TALVO_ACCESSIBILITY_SWITCH=off); then no program exposes its fields and every one gets the paste. With
// the switch on, a page's password input gets nothing.
class DictationFieldsX11Test : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    XServerKeys keys;
    bool switchedOn = false;
    // Started by the first page and kept for the others: a browser's start is slow.
    std::unique_ptr<BrowserTarget> browser;

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool terminalHasFocus()
    {
        const auto app = Workspace::shared().frontmostApplication();
        return app && app->isTerminal();
    }

    static quint64 activeWindow()
    {
        const auto app = Workspace::shared().frontmostApplication();
        return app ? app->window : 0;
    }

    static bool activeWindowIsNew(qint64 pid, quint64 previous)
    {
        const auto app = Workspace::shared().frontmostApplication();
        return app && app->pid == pid && app->window != previous;
    }

    // The last focus event Talvo heard names a field other than `before`, of the kind expected.
    static bool heardTheFocusMove(const std::optional<AccessibleElement>& before, bool hidesItsText)
    {
        Accessibility& ax = Accessibility::shared();
        const auto now = ax.lastFocusedElement();
        return now && now != before &&
               ax.role(*now).value_or(QString()) ==
                   (hidesItsText ? QLatin1String("AXSecureTextField") : QLatin1String("AXTextField"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        switchedOn = qEnvironmentVariable("TALVO_ACCESSIBILITY_SWITCH") != QLatin1String("off");
        if (switchedOn)
            TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "AT-SPI bus");
        // The run is the one it says it is.
        QCOMPARE(Accessibility::shared().isEnabled(), switchedOn);
        defaults = std::make_unique<UserDefaults>(
            TestServices::scratchDir(QStringLiteral("dictationfields")) + QStringLiteral("/d.conf"));
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);
    }
    void cleanupTestCase()
    {
        browser.reset();
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    // A dictation begins in one program's field; its phrase is ready once the person has gone to another
    // program's window: it is not typed there, it is kept on the clipboard and told. Back in the window it
    // was said in, the phrase is typed.
    void aPhraseIsTypedOnlyIntoTheWindowItWasSaidIn_data()
    {
        QTest::addColumn<bool>("backInTheWindow");
        QTest::newRow("another program's window has the keyboard") << false;
        QTest::newRow("the window it was said in has the keyboard again") << true;
    }
    void aPhraseIsTypedOnlyIntoTheWindowItWasSaidIn()
    {
        QFETCH(bool, backInTheWindow);
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        TargetProcess said;
        QVERIFY(said.start(TargetProcess::QtLineEdit));
        const QString saidWindow = XdoTool::activeWindow();
        TextInsertionService service(keys.injector);
        InsertionServiceSession session(service);
        session.resetAllState();
        session.recordingBegins(RecordingOrigin{7, false}, false);
        TargetProcess other;
        QVERIFY(other.start(TargetProcess::QtLineEdit));
        QVERIFY(XdoTool::activeWindow() != saidWindow);
        if (backInTheWindow)
            QVERIFY(XdoTool::activate(saidWindow));
        QStringList kept;
        service.accessibilityTextInsertion.setFocusMovedKept([&](const QString& text) { kept << text; });

        service.setPhraseRecording(7);
        service.processTranscription(QStringLiteral("hello world"), true);
        const auto settled = [&] {
            return service.accessibilityTextInsertion.waitingCount() == 0 &&
                   !service.clipboardTextInsertion.isPasting() &&
                   !service.clipboardTextInsertion.isRestorePending() &&
                   service.clipboardTextInsertion.waitingCount() == 0;
        };
        QElapsedTimer clock;
        clock.start();
        while (!settled() && clock.elapsed() < 20000) {
            scheduler.advance(0.02);
            QTest::qWait(10);
        }
        QVERIFY(settled());
        if (backInTheWindow) {
            QTRY_COMPARE_WITH_TIMEOUT(said.text(), QStringLiteral("Hello world "), 5000);
            QCOMPARE(kept, QStringList());
        } else {
            QCOMPARE(kept, QStringList{QStringLiteral("Hello world ")});
            QCOMPARE(
                runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                QByteArray("Hello world "));
            QCOMPARE(said.text(), QString());
        }
        QCOMPARE(other.text(), QString());
    }

    // Four phrases said close together into a browser page on a busy machine. The browser reads each paste
    // more than once and goes on asking for the clipboard until its paste is done; it drops the paste when
    // the clipboard changes before that. The clock runs faster than the browser here, as a loaded machine
    // makes the browser slower than the clock: each phrase is typed once all the same.
    void closePhrasesReachABrowserPageOnABusyMachine()
    {
        TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(),
                              "Chromium");
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        if (!browser)
            browser = std::make_unique<BrowserTarget>(
                TestServices::scratchDir(QStringLiteral("dictationfields-chromium")), switchedOn);
        const quint64 previous = activeWindow();
        const auto heard = Accessibility::shared().lastFocusedElement();
        const QString page = QStringLiteral("busy");
        QVERIFY(browser->open(page));
        QTRY_VERIFY_WITH_TIMEOUT(activeWindowIsNew(browser->pid(), previous), 15000);
        if (switchedOn)
            QTRY_VERIFY_WITH_TIMEOUT(heardTheFocusMove(heard, false), 15000);

        TextInsertionService service(keys.injector);
        for (const char* phrase : {"alpha one", "bravo two", "charlie three", "delta four"})
            service.processTranscription(QString::fromLatin1(phrase), true);
        const QString all = QStringLiteral("Alpha one bravo two charlie three delta four ");
        const auto settled = [&] {
            return !service.clipboardTextInsertion.isPasting() &&
                   !service.clipboardTextInsertion.isRestorePending() &&
                   service.clipboardTextInsertion.waitingCount() == 0 &&
                   service.accessibilityTextInsertion.waitingCount() == 0 &&
                   !service.clipboardTextInsertion.hasStoredClipboard() &&
                   !service.clipboardTextInsertion.isPuttingBack();
        };
        QElapsedTimer clock;
        clock.start();
        // About twice as fast as the wall clock.
        while (!settled() && clock.elapsed() < 30000) {
            scheduler.advance(0.02);
            QTest::qWait(10);
        }
        QVERIFY(settled());
        QTRY_COMPARE_WITH_TIMEOUT(browser->text(page), all, 5000);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's own text"));
        QCOMPARE(browser->text(page), all);
    }

    void phrasesReachEveryKindOfField_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hidesItsText");
        QTest::newRow("GTK entry") << "gtk" << false;
        QTest::newRow("Qt line edit") << "qt-line" << false;
        QTest::newRow("Qt text area") << "qt-plain" << false;
        QTest::newRow("xterm") << "xterm" << false;
        QTest::newRow("rxvt-unicode") << "urxvt" << false;
        QTest::newRow("lxterminal (VTE)") << "lxterminal" << false;
        QTest::newRow("Chromium input") << "input" << false;
        QTest::newRow("Chromium text area") << "textarea" << false;
        QTest::newRow("Chromium password input") << "password" << true;
    }
    void phrasesReachEveryKindOfField()
    {
        QFETCH(QString, kind);
        QFETCH(bool, hidesItsText);
        if (hidesItsText && !switchedOn)
            QSKIP("with the accessibility switch off no program can tell a password field");
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");

        TargetProcess field;
        QProcess terminal;
        const QString typed =
            TestServices::scratchDir(QStringLiteral("dictationfields-") + kind) + QStringLiteral("/typed");
        const bool isTerminal = kind == QLatin1String("xterm") || kind == QLatin1String("urxvt") ||
                                kind == QLatin1String("lxterminal");
        const bool isPage = kind == QLatin1String("input") || kind == QLatin1String("textarea") ||
                            kind == QLatin1String("password");
        if (isTerminal) {
            TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(kind).isEmpty(),
                                  "xterm, rxvt-unicode and lxterminal");
            // Without --no-remote a running lxterminal would open the window and this one would quit.
            const QStringList own = kind == QLatin1String("lxterminal")
                                        ? QStringList{QStringLiteral("--no-remote")}
                                        : QStringList();
            terminal.start(kind, QStringList(own)
                                     << QStringLiteral("-e") << QStringLiteral("/usr/bin/python3")
                                     << TestServices::sourceDir() +
                                            QStringLiteral("/tests/input/fixtures/raw_reader.py")
                                     << typed);
            QVERIFY(terminal.waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed + QStringLiteral(".ready")) && terminalHasFocus(),
                                     15000);
        } else if (isPage) {
            TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(),
                                  "Chromium");
            if (!browser)
                browser = std::make_unique<BrowserTarget>(
                    TestServices::scratchDir(QStringLiteral("dictationfields-chromium")), switchedOn);
            // Every page is a window of the same program: the window manager names the new one active.
            const quint64 previous = activeWindow();
            const auto heard = Accessibility::shared().lastFocusedElement();
            QVERIFY(browser->open(kind));
            QTRY_VERIFY_WITH_TIMEOUT(activeWindowIsNew(browser->pid(), previous), 15000);
            // A person speaks a moment after the field took the focus; by then the program's focus event
            // has reached Talvo.
            if (switchedOn)
                QTRY_VERIFY_WITH_TIMEOUT(heardTheFocusMove(heard, hidesItsText), 15000);
        } else {
            QVERIFY(field.start(kind == QLatin1String("gtk")       ? TargetProcess::GtkEntry
                                : kind == QLatin1String("qt-line") ? TargetProcess::QtLineEdit
                                                                   : TargetProcess::QtPlainTextEdit));
        }
        const auto shown = [&] {
            return isTerminal ? QString::fromUtf8(read(typed)) : isPage ? browser->text(kind) : field.text();
        };
        const QString first = hidesItsText ? QString() : QStringLiteral("Hello world ");
        const QString both = hidesItsText ? QString() : QStringLiteral("Hello world this is a test ");

        TextInsertionService service(keys.injector);
        int refused = 0;
        int kept = 0;
        service.accessibilityTextInsertion.setHiddenFieldRefused([&] { ++refused; });
        service.accessibilityTextInsertion.setUnansweredFieldKept([&](const QString&) { ++kept; });
        // A terminal that does not ask for the new clipboard's formats when it changes (VTE does not) gets
        // the paste keys once that wait ends.
        const auto waitForFormats = [&](const QString& expected) {
            if (!QTest::qWaitFor([&] { return shown() == expected; }, 1000))
                scheduler.advance(ClipboardTextInsertion::kFormatsLimitSeconds);
        };
        service.processTranscription(QStringLiteral("hello world"), true);
        QTRY_VERIFY_WITH_TIMEOUT(service.accessibilityTextInsertion.waitingCount() == 0, 5000);
        waitForFormats(first);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), first, 5000);
        if (readsGoToAManager())
            scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds);
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        service.processTranscription(QStringLiteral("this is a test"), true);
        QTRY_VERIFY_WITH_TIMEOUT(service.accessibilityTextInsertion.waitingCount() == 0, 5000);
        // The second phrase goes a moment after the field read the first.
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds);
        waitForFormats(both);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), both, 5000);
        if (readsGoToAManager())
            scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds);
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        // Beside a manager that took the phrase back, the user's content goes back once Talvo has read
        // what the manager holds.
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isRestorePending() &&
                                     !service.clipboardTextInsertion.isPuttingBack(),
                                 5000);
        // Reading the clipboard from another program lets a paste still on its way arrive first.
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's own text"));
        QCOMPARE(shown(), both);
        QCOMPARE(refused, hidesItsText ? 2 : 0);
        QCOMPARE(kept, 0);

        if (isTerminal) {
            terminal.terminate();
            if (!terminal.waitForFinished(3000))
                terminal.kill();
        }
    }
};

QTEST_MAIN(DictationFieldsX11Test)
#include "tst_dictationfields_x11.moc"
