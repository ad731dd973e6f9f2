#include "TestServices.h"
#include "account/UserProfile.h"
#include "chat/Chat.h"
#include "chat/ChatStorage.h"
#include "paths/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

// The chats of the main window as a signed-in person uses them, with the real program under the test X
// server and only keys: rename a chat, quit, start again and find it under its new name, delete it.
class MainWindowEndToEndTest : public QObject
{
    Q_OBJECT

private:
    QString home;
    QProcessEnvironment env;
    QProcess talvo;
    QByteArray output;

    static QString run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    static void key(const QString& keys)
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    }

    bool outputHas(const QString& line)
    {
        output += talvo.readAll();
        return QString::fromUtf8(output).contains(line);
    }

    QString chatsDir() const { return home + QStringLiteral("/data/Talvo/LocalChats"); }

    // Starts Talvo and waits for its content with the chats list focused.
    void start()
    {
        output.clear();
        talvo.setProcessEnvironment(env);
        talvo.setProcessChannelMode(QProcess::MergedChannels);
        talvo.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), {});
        QVERIFY(talvo.waitForStarted());
        const QString pid = QString::number(talvo.processId());
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = run(QStringLiteral("xdotool"),
                                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), pid, QStringLiteral("--name"),
                                                 QStringLiteral("^Talvo$")}))
                                      .isEmpty(),
                                 20000);
        window = window.section(u'\n', 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the content")), 30000);
        run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        QTRY_VERIFY_WITH_TIMEOUT(
            run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}) == window, 5000);
    }

    void quit()
    {
        talvo.terminate();
        QVERIFY(talvo.waitForFinished(15000));
        output += talvo.readAll();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        home = TestServices::scratchDir(QStringLiteral("main-window-e2e"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

        // Signed in (a stored profile) with the chats switched on.
        QSettings defaults(home + QStringLiteral("/config/talvo/com.talvo.app.conf"), QSettings::IniFormat);
        UserProfile profile;
        profile.id = 42;
        profile.email = QStringLiteral("ada@example.com");
        profile.username = QStringLiteral("ada");
        profile.provider = QStringLiteral("google");
        profile.provider_id = QStringLiteral("g-42");
        profile.created_at = QStringLiteral("2024-01-01T00:00:00Z");
        defaults.setValue(QStringLiteral("isFirstTimeUser"), false);
        defaults.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        defaults.setValue(QStringLiteral("isChatEnabled"), true);
        defaults.setValue(QStringLiteral("currentUserProfile"), profile.toJson());
        // Chat names reach the log, where this test reads which chat is selected, only with verbose logging.
        defaults.setValue(QStringLiteral("verboseLogging"), true);
        defaults.sync();

        // Two stored chats; the newer one is selected when the list shows.
        AppPaths::setRoots(
            {home + QStringLiteral("/data"), home + QStringLiteral("/cache"), home + QStringLiteral("/run")});
        const QDateTime day(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
        const ChatPtr older = Chat::create(QStringLiteral("Older chat"), QStringLiteral("gpt-4o"), {}, day);
        const ChatPtr newer =
            Chat::create(QStringLiteral("Newer chat"), QStringLiteral("gpt-4o"), {}, day.addSecs(3600));
        QVERIFY(ChatStorage::saveChat(*older));
        QVERIFY(ChatStorage::saveChat(*newer));
        AppPaths::resetRoots();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "Talvo's output:\n" << QString::fromUtf8(output + talvo.readAll());
        if (talvo.state() != QProcess::NotRunning) {
            talvo.kill();
            talvo.waitForFinished(5000);
        }
    }

    void renameQuitFindAndDelete()
    {
        start();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("(Newer chat) with")), 10000);

        // F2 on the selected chat, a new name, Ctrl+Return.
        key(QStringLiteral("F2"));
        // Typing goes to the rename sheet once it is the active window.
        QString sheet;
        QTRY_VERIFY_WITH_TIMEOUT(!(sheet = run(QStringLiteral("xdotool"),
                                               {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--name"), QStringLiteral("^Rename Chat$")}))
                                      .isEmpty(),
                                 10000);
        sheet = sheet.section(u'\n', 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}) == sheet,
                                 5000);
        key(QStringLiteral("ctrl+a"));
        run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                        QStringLiteral("20"), QStringLiteral("Lisbon trip")});
        key(QStringLiteral("ctrl+Return"));
        const auto storedNames = [this] {
            QStringList names;
            for (const QFileInfo& file :
                 QDir(chatsDir()).entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
                QFile f(file.filePath());
                if (f.open(QIODevice::ReadOnly))
                    names.append(QString::fromUtf8(f.readAll()));
            }
            return names.join(u'\n');
        };
        QTRY_VERIFY_WITH_TIMEOUT(storedNames().contains(QStringLiteral("\"Lisbon trip\"")), 10000);
        quit();

        // Started again, the renamed chat is listed and selected under its new name.
        start();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("(Lisbon trip) with")), 10000);
        QCOMPARE(QDir(chatsDir()).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 2);

        // Delete removes it and its file; the other chat stays.
        key(QStringLiteral("Delete"));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(chatsDir()).entryList({QStringLiteral("*.json")}, QDir::Files).size(),
                                  1, 10000);
        QVERIFY(!storedNames().contains(QStringLiteral("Lisbon trip")));
        QVERIFY(storedNames().contains(QStringLiteral("Older chat")));
        quit();
    }
};

QTEST_GUILESS_MAIN(MainWindowEndToEndTest)
#include "tst_main_window_e2e.moc"
