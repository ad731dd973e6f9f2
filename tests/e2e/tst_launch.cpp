/*
 * Starts the built Talvo program as a separate process on the X server and checks it from outside:
 * its windows through xdotool, its child processes through /proc, its log and its exit code. Each
 * test gives the program a scratch home folder, polls until the expected window or process shows
 * up, then sends SIGTERM and expects exit code 0. The helpers hand window ids around as the plain
 * strings xdotool prints, and an empty string means that nothing was found. Set-up comes before
 * the start: the tray host must be up and the settings file written before Talvo runs.
 */
#include "../llm/FakeModelServer.h"
#include "TestServices.h"
#include "XdoTool.h"

#include <QDir>
#include <QProcess>
#include <QSettings>

#include <QRect>
#include <QtTest>
#include <csignal>

// Talvo as a user starts it: under the test X server, with its window manager.
class LaunchTest : public QObject
{
    Q_OBJECT

private:
    // Returns the trimmed standard output. The exit code is not looked at, so a search without a
    // match, a failed start and a failed command all come back as an empty string, which the
    // callers poll on.
    static QString xdotool(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Reads the KEY=value lines of the shell format, so "WIDTH=1300" is stored as 1300. A key that
    // is absent counts as 0: a window that has gone gives a rectangle of width 0, not an error.
    static QRect windowFrame(const QString& window)
    {
        const QString shell =
            xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        QHash<QString, int> values;
        for (const QString& line : shell.split(u'\n'))
            values.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                     values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }

    // Tells the tray item from the process's other windows by size alone: at most 48 pixels each
    // way. The width must also be above 0, because windowFrame() gives 0 for a window that
    // vanished after the search.
    static QString trayItemOf(const QString& pid)
    {
        const QStringList windows =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid})
                .split(u'\n', Qt::SkipEmptyParts);
        for (const QString& window : windows) {
            const QRect frame = windowFrame(window);
            if (frame.width() > 0 && frame.width() <= 48 && frame.height() <= 48)
                return window;
        }
        return {};
    }

    static QRect rootGeometry()
    {
        // The output is width and height with a space between, such as "1920 1080". value() gives
        // an empty string for a missing part, so failed output becomes 0 by 0.
        const QStringList size = xdotool({QStringLiteral("getdisplaygeometry")}).split(u' ');
        return QRect(0, 0, size.value(0).toInt(), size.value(1).toInt());
    }

    // Points the home and XDG folders into the scratch folder, so a run neither reads nor changes
    // the settings of the person running the tests.
    static QProcessEnvironment environmentFor(const QString& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        // A platform set for the test run, such as offscreen, would be inherited and keep Talvo's
        // windows off the X server.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    // The kernel lists children per thread, under the thread that started them, so every task
    // folder is read. The process must still be running: once it has ended, its children belong to
    // another parent.
    static QList<qint64> childrenOf(qint64 pid)
    {
        QList<qint64> children;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(tasks.filePath(task) + QStringLiteral("/children"));
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray& child : file.readAll().split(' ')) {
                    // The list ends with a space, so split() yields an empty last piece that would
                    // otherwise be added as process 0.
                    if (!child.trimmed().isEmpty())
                        children.append(child.trimmed().toLongLong());
                }
            }
        }
        return children;
    }

    // The state letter follows the name in brackets, as in "4242 (sh) Z 1". A missing stat file
    // means the process is gone altogether.
    static bool isAlive(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // A zombie has ended; only its parent's bookkeeping is left.
        return !stat.readAll().contains(") Z ");
    }

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server"); }

    void showsItsCentredWindowAndQuitsCleanly()
    {
        const QString home = TestServices::scratchDir(QStringLiteral("launch-home"));
        QProcess talvo;
        talvo.setProcessEnvironment(environmentFor(home));
        // readAll() reads standard output by default; merging lets log lines written to standard
        // error be found as well.
        talvo.setProcessChannelMode(QProcess::MergedChannels);
        talvo.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), {});
        QVERIFY(talvo.waitForStarted());
        // Gathers the log over the retries: the awaited text may arrive split between two reads,
        // so each try appends before it searches.
        QByteArray output;
        // A first start, with no speech model yet, already names the recogniser that dictation will run.
        QTRY_VERIFY_WITH_TIMEOUT((output += talvo.readAll()).contains("Speech recogniser: /"), 15000);

        // Qt also makes a hidden window with the same title: look for the visible one of this process.
        const QString pid = QString::number(talvo.processId());
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(window =
                  xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                           pid, QStringLiteral("--name"), QStringLiteral("^Talvo$")}))
                 .isEmpty(),
            15000);
        // A search can print several ids, one to a line; the calls below take a single one.
        window = window.section(u'\n', 0, 0);

        QRect frame;
        // The frame is read again on each try, because the window can be visible before it has its
        // final size. The last reading is the one used for the centring check.
        QTRY_COMPARE_WITH_TIMEOUT((frame = windowFrame(window)).size(), QSize(1300, 800), 5000);
        // Centred on the screen; the window manager's decorations may move the client area a little.
        const QRect screen = rootGeometry();
        // On a screen 1920 wide the centre is 959. A 1300 wide window at x 310 has its centre
        // there too, and x 340 gives 989, which is just within the 30 allowed.
        QVERIFY2(qAbs(frame.center().x() - screen.center().x()) <= 30,
                 qPrintable(QStringLiteral("frame %1,%2").arg(frame.x()).arg(frame.y())));
        QVERIFY(qAbs(frame.center().y() - screen.center().y()) <= 40);

        talvo.terminate();
        QVERIFY(talvo.waitForFinished(10000));
        // A process that SIGTERM itself ends is reported as a crash exit, so this passes only if
        // Talvo handles the signal and leaves in the normal way.
        QCOMPARE(talvo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(talvo.exitCode(), 0);
    }

    void trayItemOpensTheSignInWindow()
    {
        // A tray host as many desktops have one (XEmbed); Talvo sees it when it starts.
        QProcess tray;
        tray.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                    QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(tray.waitForStarted());
        // Started is not yet ready: wait for the host's window, so that the tray exists before
        // Talvo looks for one.
        QTRY_VERIFY_WITH_TIMEOUT(
            !xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")})
                 .isEmpty(),
            5000);
        const QString home = TestServices::scratchDir(QStringLiteral("launch-tray-home"));
        QProcess talvo;
        talvo.setProcessEnvironment(environmentFor(home));
        talvo.setProcessChannelMode(QProcess::ForwardedChannels);
        talvo.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), {});
        QVERIFY(talvo.waitForStarted());
        const QString pid = QString::number(talvo.processId());

        // The tray item is Talvo's small window inside the host.
        QString item;
        QTRY_VERIFY_WITH_TIMEOUT(!(item = trayItemOf(pid)).isEmpty(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                      QStringLiteral("--name"), QStringLiteral("^Talvo$")})
                 .isEmpty(),
            30000);
        // The menu is recognised by count alone: it is one more visible window of the process than
        // before the click.
        const auto visibleWindows = [&] {
            return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--pid"), pid})
                .split(u'\n', Qt::SkipEmptyParts)
                .size();
        };
        // The tray item carries the name too; the main window is the large one.
        const auto mainWindow = [&] {
            // Gives an empty string while the main window is closed, so the same lambda serves to
            // wait for it to go and to come back.
            const QStringList windows =
                xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                         pid, QStringLiteral("--name"), QStringLiteral("^Talvo$")})
                    .split(u'\n', Qt::SkipEmptyParts);
            for (const QString& window : windows) {
                if (windowFrame(window).width() > 48)
                    return window;
            }
            return QString();
        };
        const auto closeMainWindow = [&] {
            // As a person closes it: the window manager's close key asks the window to close.
            QVERIFY(XdoTool::activate(mainWindow()));
            XdoTool::key(QStringLiteral("alt+F4"));
            QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isEmpty(), 15000);
        };
        const auto openMenu = [&] {
            // Counted once, before the first click. A menu that appears late is still seen as one
            // more window, and the loop then stops instead of clicking into an open menu.
            const qsizetype before = visibleWindows();
            // A click that comes while the window manager is still busy with the main window can be lost: the
            // menu did not open, so click again.
            for (int attempt = 0; attempt < 3 && visibleWindows() <= before; ++attempt) {
                // Button 3 is the right button, and 5,5 is measured from the item's own corner, so
                // it works wherever the host has placed the item.
                xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), item, QStringLiteral("5"),
                         QStringLiteral("5"), QStringLiteral("click"), QStringLiteral("3")});
                (void)QTest::qWaitFor([&] { return visibleWindows() > before; }, 3000);
            }
            // The keys go to the menu once it is on screen.
            QVERIFY(visibleWindows() > before);
        };

        // Closed, the window leaves Talvo running in the tray; a left click on the item brings it back.
        closeMainWindow();
        QCOMPARE(talvo.state(), QProcess::Running);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), item, QStringLiteral("5"),
                 QStringLiteral("5"), QStringLiteral("click"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 15000);

        // So does the menu's first item, "Open Talvo".
        closeMainWindow();
        openMenu();
        // The first Down selects the first item and Return triggers it. The main window was closed
        // beforehand, so seeing it again shows that the item worked.
        xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 15000);

        // Signed out, "Sign In" comes next.
        openMenu();
        // One Down more than before reaches the second item. The main window is still open here,
        // so the check below looks for the new window by its title.
        xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
                 QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(
            !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                      QStringLiteral("--name"), QStringLiteral("^Sign In$")})
                 .isEmpty(),
            10000);

        talvo.terminate();
        QVERIFY(talvo.waitForFinished(10000));
        QCOMPARE(talvo.exitCode(), 0);
        tray.terminate();
        tray.waitForFinished(5000);
    }

    void quittingEndsTheModelServerItStarted()
    {
        const QString home = TestServices::scratchDir(QStringLiteral("launch-models-home"));
        FakeModelServer server(QStringLiteral("launch-models"));
        server.setScript({});
        {
            // Closed off in a block of its own: QSettings writes the file at the latest when it is
            // destroyed, and that must happen before Talvo starts. The path lies under the
            // XDG_CONFIG_HOME that environmentFor() sets.
            QSettings defaults(home + QStringLiteral("/config/talvo/com.talvo.app.conf"),
                               QSettings::IniFormat);
            defaults.setValue(QStringLiteral("localLLMEnabled"), true);
            defaults.setValue(QStringLiteral("modelServerPath"), server.program());
            defaults.setValue(QStringLiteral("modelServerPort"), FakeModelServer::freePort());
            defaults.setValue(QStringLiteral("isFirstTimeUser"), false);
        }
        QProcess talvo;
        talvo.setProcessEnvironment(environmentFor(home));
        talvo.setProcessChannelMode(QProcess::ForwardedChannels);
        talvo.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), {});
        QVERIFY(talvo.waitForStarted());
        // Wait until the fake server has noted a "serve" run; before that there may be no child
        // process to list.
        QTRY_VERIFY_WITH_TIMEOUT(!server.runs(QStringLiteral("serve")).isEmpty(), 20000);
        QList<qint64> children;
        // Taken before the quit, since Talvo's /proc entry, and the list with it, goes away when
        // Talvo ends.
        QTRY_VERIFY_WITH_TIMEOUT(!(children = childrenOf(talvo.processId())).isEmpty(), 5000);

        talvo.terminate();
        QVERIFY(talvo.waitForFinished(15000));
        QCOMPARE(talvo.exitCode(), 0);
        // Polled rather than checked once, because a child may take a moment longer to end than
        // Talvo itself.
        for (const qint64 child : std::as_const(children))
            QTRY_VERIFY_WITH_TIMEOUT(!isAlive(child), 10000);
    }
};

// The test opens no window of its own, so a core application is enough; it still provides the
// event loop that the timed waits run.
QTEST_GUILESS_MAIN(LaunchTest)
#include "tst_launch.moc"
