#include "TargetProcess.h"
#include "XServerKeys.h"

#include "defaults/UserDefaults.h"
#include "input/ClipboardTextInsertion.h"
#include "input/TextInsertionService.h"
#include "scheduler/ManualScheduler.h"
#include "workspace/Workspace.h"

#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <memory>

// Dictated phrases reach a program reading a real terminal in raw mode, as a shell would, in terminals whose
// paste key takes the primary selection; the user's clipboard and primary selection come back.
class TerminalPasteTest : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    XServerKeys keys;

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Once the terminal shows the words, the paste that put them there ends: its hold after the read, then
    // the person's clipboard back. On a busy machine the paste hears of the read later than the terminal's
    // output shows it, so the pastes' time moves on only after it has, never across a read still awaited.
    bool pastesSettle(const ClipboardTextInsertion& pastes)
    {
        return QTest::qWaitFor(
            [&] {
                if (pastes.isDoneButForTheWatch() && pastes.waitingCount() == 0)
                    return true;
                if (!pastes.isSaving() && !pastes.isPasting())
                    scheduler.advance(0.05);
                return false;
            },
            5000);
    }

    static bool terminalHasFocus()
    {
        const auto app = Workspace::shared().frontmostApplication();
        return app && app->isTerminal();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        defaults = std::make_unique<UserDefaults>(TestServices::scratchDir(QStringLiteral("terminalpaste")) +
                                                  QStringLiteral("/d.conf"));
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);
    }
    void cleanupTestCase()
    {
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    void phrasesReachTheShell_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("xterm") << "xterm";
        QTest::newRow("rxvt-unicode") << "urxvt";
        QTest::newRow("gnome-terminal") << "gnome-terminal";
    }
    void phrasesReachTheShell()
    {
        QFETCH(QString, program);
        TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(program).isEmpty(),
                              "xterm, rxvt-unicode and gnome-terminal");
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")},
                 "the user's selection");

        const QString typed =
            TestServices::scratchDir(QStringLiteral("terminalpaste-") + program) + QStringLiteral("/typed");
        QProcess terminal;
        QProcess server;
        auto stopServer = qScopeGuard([&] {
            server.terminate();
            if (!server.waitForFinished(3000))
                server.kill();
        });
        const QStringList reader = {
            QStringLiteral("/usr/bin/python3"),
            TestServices::sourceDir() + QStringLiteral("/tests/input/fixtures/raw_reader.py"), typed};
        if (program == QLatin1String("gnome-terminal")) {
            // Its windows belong to a server, which the session bus would start without the X display: the
            // test starts one of its own. It refuses a locale that is not UTF-8. --wait keeps the command
            // alive as long as the window.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
            const QString appId = QStringLiteral("org.talvo.TestTerminal");
            server.setProcessEnvironment(environment);
            server.setProcessChannelMode(QProcess::ForwardedChannels);
            terminal.setProcessChannelMode(QProcess::ForwardedChannels);
            server.start(QStringLiteral("/usr/libexec/gnome-terminal-server"),
                         {QStringLiteral("--app-id"), appId});
            QVERIFY(server.waitForStarted(5000));
            terminal.setProcessEnvironment(environment);
            // The client fails until the server has its name on the bus: it is started again until then.
            const QStringList arguments = QStringList{QStringLiteral("--app-id"), appId,
                                                      QStringLiteral("--wait"), QStringLiteral("--")} +
                                          reader;
            QElapsedTimer clock;
            clock.start();
            do {
                terminal.start(program, arguments);
                QVERIFY(terminal.waitForStarted(5000));
                terminal.waitForFinished(1000);
            } while (terminal.state() == QProcess::NotRunning &&
                     !QFile::exists(typed + QStringLiteral(".ready")) && clock.elapsed() < 15000);
        } else {
            terminal.start(program, QStringList{QStringLiteral("-e")} + reader);
            QVERIFY(terminal.waitForStarted(5000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed + QStringLiteral(".ready")) && terminalHasFocus(),
                                 15000);

        TextInsertionService service(keys.injector);
        service.processTranscription(QStringLiteral("hello world"), true);
        QTRY_COMPARE_WITH_TIMEOUT(read(typed), QByteArray("Hello world "), 5000);
        QVERIFY(pastesSettle(service.clipboardTextInsertion));
        service.processTranscription(QStringLiteral("this is a test"), true);
        QTRY_COMPARE_WITH_TIMEOUT(read(typed), QByteArray("Hello world this is a test "), 5000);
        QVERIFY(pastesSettle(service.clipboardTextInsertion));
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's own text"));
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}),
                 QByteArray("the user's selection"));

        // The reader ends, and the terminal's window with it (gnome-terminal's own process is only a client).
        const qint64 readerPid = read(typed + QStringLiteral(".ready")).toLongLong();
        if (readerPid > 0)
            ::kill(pid_t(readerPid), SIGTERM);
        terminal.terminate();
        if (!terminal.waitForFinished(3000))
            terminal.kill();
    }

    // Emacs scrolls a screen at Ctrl+V: the phrases go in with its own paste key, and the user's clipboard
    // comes back.
    void phrasesReachEmacs()
    {
        TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("emacs")).isEmpty(),
                              "emacs-gtk");
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        const QString typed =
            TestServices::scratchDir(QStringLiteral("terminalpaste-emacs")) + QStringLiteral("/typed");
        // A buffer of its own that writes itself to `typed` after every change.
        const QString setUp =
            QStringLiteral("(progn (switch-to-buffer \"dictated\")"
                           " (add-hook 'after-change-functions (lambda (&rest _) (write-region nil nil "
                           "\"%1\" nil 'silent)) nil t)"
                           " (write-region \"\" nil \"%1.ready\" nil 'silent))")
                .arg(typed);
        QProcess emacs;
        emacs.start(QStringLiteral("emacs"), {QStringLiteral("-Q"), QStringLiteral("--eval"), setUp});
        QVERIFY(emacs.waitForStarted(5000));
        auto stop = qScopeGuard([&] {
            emacs.kill();
            emacs.waitForFinished(3000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(typed + QStringLiteral(".ready")) &&
                [] {
                    const auto app = Workspace::shared().frontmostApplication();
                    return app && app->wmClass == QLatin1String("Emacs");
                }(),
            30000);

        TextInsertionService service(keys.injector);
        service.processTranscription(QStringLiteral("hello world"), true);
        QTRY_COMPARE_WITH_TIMEOUT(read(typed), QByteArray("Hello world "), 5000);
        QVERIFY(pastesSettle(service.clipboardTextInsertion));
        service.processTranscription(QStringLiteral("this is a test"), true);
        QTRY_COMPARE_WITH_TIMEOUT(read(typed), QByteArray("Hello world this is a test "), 5000);
        QVERIFY(pastesSettle(service.clipboardTextInsertion));
        QTRY_COMPARE_WITH_TIMEOUT(
            runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
            QByteArray("the user's own text"), 5000);
    }
};

QTEST_MAIN(TerminalPasteTest)
#include "tst_terminalpaste_x11.moc"
