/*
 * Runs the built talvo binary as its own process and watches it from outside: a stored profile is
 * written to a scratch home, a tray host is started, and then the program is launched on that
 * home. xdotool finds the tray icon, works its menu and reads window names and sizes, while
 * AtSpiDriver waits for texts in the program's interface. The order is fixed: the profile must be
 * on disk before the program starts, and the tray host must be up before the icon is looked for.
 */
#include "AtSpiDriver.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "account/UserProfile.h"
#include "defaults/UserDefaults.h"

#include <QProcess>
#include <QRect>
#include <QtTest>

// The real Talvo under the test X server with a tray host: a signed-in user opens Settings from the tray
// menu, and the main window shows its settings.
class SettingsEndToEndTest : public QObject
{
    Q_OBJECT

    static QString xdotool(const QStringList& args)
    {
        // A command that prints nothing, whether it failed or matched no window, gives an empty
        // string, which the callers read as "not found".
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    static QRect windowFrame(const QString& window)
    {
        const QString shell =
            xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        // The tool prints one KEY=value pair on a line, so "WIDTH=24" becomes 24 under "WIDTH". A
        // key that is absent reads as 0, so a window that has just vanished yields a frame of zero
        // width.
        QHash<QString, int> values;
        for (const QString& line : shell.split(u'\n'))
            values.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                     values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }

    static QString trayItemOf(const QString& pid)
    {
        const QStringList windows =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid})
                .split(u'\n', Qt::SkipEmptyParts);
        for (const QString& window : windows) {
            const QRect frame = windowFrame(window);
            // The tray host is started 24 pixels high, so the icon is small, while the main window
            // exceeds 48 in width or height and is passed over. The test for a positive width
            // drops windows whose geometry could not be read.
            if (frame.width() > 0 && frame.width() <= 48 && frame.height() <= 48)
                return window;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server"); }

    void trayMenuOpensTheMainWindowsSettings()
    {
        const QString home = TestServices::scratchDir(QStringLiteral("settings-e2e-home"));
        {
            // A user who signed in before: the profile is stored.
            UserDefaults defaults(home + QStringLiteral("/config/talvo/com.talvo.app.conf"));
            // The store's path must agree with the XDG_CONFIG_HOME given to the program below. The
            // enclosing block ends this store before the program starts, so the two never have the
            // file open together.
            defaults.setValue(QStringLiteral("isFirstTimeUser"), false);
            UserProfile profile;
            profile.id = 42;
            profile.email = QStringLiteral("ada@example.org");
            profile.username = QStringLiteral("Ada Lovelace");
            profile.provider = QStringLiteral("google");
            profile.provider_id = QStringLiteral("g-42");
            profile.created_at = QStringLiteral("2026-01-01T09:00:00Z");
            defaults.setValue(QStringLiteral("currentUserProfile"), profile.toJson());
        }
        QProcess tray;
        tray.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                    QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(tray.waitForStarted());
        // A started process does not yet have a window, so the test waits until the tray host's
        // window can be found.
        QTRY_VERIFY_WITH_TIMEOUT(
            !xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")})
                 .isEmpty(),
            5000);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        // An AddressSanitizer build would otherwise turn leaks into a non-zero exit code, and the
        // test ends by requiring exit code 0.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // An inherited platform such as offscreen would give the program no X windows for xdotool
        // to find.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess talvo;
        talvo.setProcessEnvironment(env);
        talvo.setProcessChannelMode(QProcess::ForwardedChannels);
        talvo.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), {});
        QVERIFY(talvo.waitForStarted());
        const QString pid = QString::number(talvo.processId());

        QString item;
        // The condition assigns as it tests: each retry searches again, and item keeps the window
        // that ended the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!(item = trayItemOf(pid)).isEmpty(), 15000);
        // The main window with its sidebar is up.
        AtSpiDriver app(talvo.processId());
        TALVO_VERIFY2(app.waitFor(QStringLiteral("Sections")), qPrintable(app.dump()));
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), item, QStringLiteral("5"),
                 QStringLiteral("5"), QStringLiteral("click"), QStringLiteral("3")});
        // Signed in, the menu reads "Open Talvo", "Settings...".
        QTest::qWait(500);
        // The first Down highlights "Open Talvo" and the second "Settings...". An entry put above
        // these two would make Return choose the wrong one.
        xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
                 QStringLiteral("Return")});
        // The main window's own settings, not a second, different settings window.
        TALVO_VERIFY2(app.waitFor(QStringLiteral("LLM Settings")), qPrintable(app.dump()));
        // The name is a regular expression, and its anchors keep a longer title that merely
        // contains the word from matching.
        QVERIFY(!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                          pid, QStringLiteral("--name"), QStringLiteral("^Talvo$")})
                     .isEmpty());
        QStringList names;
        for (const QString& w : xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--pid"), pid})
                                    .split(u'\n', Qt::SkipEmptyParts))
            names << xdotool({QStringLiteral("getwindowname"), w});
        QVERIFY2(!names.contains(QStringLiteral("Settings")), qPrintable(names.join(u',')));

        // On X11 systems terminate() sends SIGTERM, so an exit code of 0 shows that the program
        // handled the signal and quit in order rather than being killed by it.
        talvo.terminate();
        QVERIFY(talvo.waitForFinished(10000));
        QCOMPARE(talvo.exitCode(), 0);
        tray.terminate();
        tray.waitForFinished(5000);
    }
};

// No widget is made in the test process itself, so it needs no GUI application object.
QTEST_GUILESS_MAIN(SettingsEndToEndTest)
#include "tst_settings_e2e.moc"
