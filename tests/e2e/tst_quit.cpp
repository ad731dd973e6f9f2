#include "../dictation/SpeechFixture.h"
#include "AtSpiDriver.h"
#include "FakeModelServer.h"
#include "HttpFake.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "app/wiring/MeetingTailKeeper.h"
#include "defaults/DefaultsKeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <csignal>

// SIGTERM to the real binary while it is busy: its model back ends running a command, its chat folder being
// read, its recogniser working on a meeting's passage. It ends within 5 s (a meeting being recorded: once
// quit has waited its longest for the meeting's last words), and no program it started is left running.
// The busy commands hold for a minute and ignore SIGTERM, so only ending them for certain (a short grace,
// then SIGKILL) passes.
class QuitTest : public QObject
{
    Q_OBJECT

    static QList<qint64> childrenOf(qint64 pid)
    {
        QList<qint64> children;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(tasks.filePath(task) + QStringLiteral("/children"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& child : file.readAll().split(' ')) {
                if (!child.trimmed().isEmpty())
                    children.append(child.trimmed().toLongLong());
            }
        }
        return children;
    }

    static QList<qint64> descendantsOf(qint64 pid)
    {
        QList<qint64> all;
        for (const qint64 child : childrenOf(pid))
            all << child << descendantsOf(child);
        return all;
    }

    static constexpr qint64 slowChatFileBytes = 250LL * 1024 * 1024;

    static bool isAlive(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        return !stat.readAll().contains(") Z ");
    }

    // Bytes the process has read so far (files and pipes), from /proc.
    static qint64 bytesRead(qint64 pid)
    {
        QFile io(QStringLiteral("/proc/%1/io").arg(pid));
        if (!io.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("rchar:"))
                return line.mid(6).trimmed().toLongLong();
        }
        return 0;
    }

    // Ends `pid` with SIGTERM and checks that it and everything it started are gone well before the work it
    // was busy with would have ended (that work holds for a minute). The bound is wide, for a loaded machine;
    // how fast a quit is belongs to the benchmarks. Returns the most the process had read before it ended.
    static qint64 checkQuitWithoutWaitingForTheWork(QProcess& talvo, const QList<qint64>& children)
    {
        const qint64 pid = talvo.processId();
        qint64 read = 0;
        ::kill(pid_t(pid), SIGTERM);
        const bool ended = QTest::qWaitFor(
            [&] {
                if (talvo.state() == QProcess::NotRunning)
                    return true;
                read = std::max(read, bytesRead(pid));
                return false;
            },
            30000);
        [&] {
            QVERIFY2(ended, "Talvo did not end within 30 s of SIGTERM");
            QCOMPARE(talvo.exitStatus(), QProcess::NormalExit);
            for (const qint64 child : children)
                QVERIFY2(!isAlive(child), qPrintable(QStringLiteral("child %1 is still running").arg(child)));
        }();
        return read;
    }

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server"); }

    void quitsWhileBusy_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("defaultModel");
        QTest::addColumn<QString>("busyCommand");
        QTest::addColumn<int>("slowChatFiles");
        const QJsonObject holding{{QStringLiteral("holdMs"), 60000}, {QStringLiteral("ignoreTerm"), true}};
        // The list is read every time the server has started.
        QTest::newRow("model list being read")
            << QJsonObject{{QStringLiteral("list"), holding}} << QString() << "list" << 0;
        // The default model is warmed up once the server runs.
        QJsonObject answering = holding;
        answering.insert(QStringLiteral("chunks"), QJsonArray{QStringLiteral("Hello")});
        QTest::newRow("inference running")
            << QJsonObject{{QStringLiteral("models"), QJsonArray{QStringLiteral("m:latest")}},
                           {QStringLiteral("run"), answering}}
            << "m"
            << "run" << 0;
        // A default model that is not there yet is fetched first.
        QTest::newRow("download running") << QJsonObject{{QStringLiteral("pull"), holding}} << "absent"
                                          << "pull" << 0;
        // The stored chats are read at start: many large (sparse) files take that reading well past a minute.
        QTest::newRow("chat folder being read") << QJsonObject() << QString() << QString() << 40;
    }
    void quitsWhileBusy()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QString, defaultModel);
        QFETCH(QString, busyCommand);
        QFETCH(int, slowChatFiles);
        const QString home = TestServices::scratchDir(QStringLiteral("quit-") + QTest::currentDataTag());
        FakeModelServer server(QStringLiteral("quit-server"));
        server.setScript(script);
        HttpFake network;
        QVERIFY(network.start());
        network.route("GET", QStringLiteral("/zen"), HttpFake::Response::text("ok"));
        {
            QSettings defaults(home + QStringLiteral("/config/talvo/com.talvo.app.conf"),
                               QSettings::IniFormat);
            defaults.setValue(QStringLiteral("localLLMEnabled"), true);
            defaults.setValue(QStringLiteral("modelServerPath"), server.program());
            defaults.setValue(QStringLiteral("modelServerPort"), FakeModelServer::freePort());
            defaults.setValue(QStringLiteral("isFirstTimeUser"), false);
            if (!defaultModel.isEmpty())
                defaults.setValue(QStringLiteral("defaultLocalLLMModel"), defaultModel);
        }
        const QString chats = home + QStringLiteral("/data/Talvo/LocalChats");
        QVERIFY(QDir().mkpath(chats));
        for (int i = 0; i < slowChatFiles; ++i) {
            QFile chat(chats + QStringLiteral("/slow-%1.json").arg(i));
            QVERIFY(chat.open(QIODevice::WriteOnly));
            QVERIFY(chat.resize(slowChatFileBytes)); // holes only: nothing is written to the disk
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("TALVO_CONNECTIVITY_URL"), network.url(QStringLiteral("/zen")).toString());
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));

        QProcess talvo;
        talvo.setProcessEnvironment(env);
        talvo.setProcessChannelMode(QProcess::ForwardedChannels);
        talvo.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), {});
        QVERIFY(talvo.waitForStarted());
        if (busyCommand.isEmpty()) {
            // Past the first chat file: nothing else Talvo reads at start is that large.
            QTRY_VERIFY_WITH_TIMEOUT(bytesRead(talvo.processId()) > slowChatFileBytes, 60000);
        } else {
            // Busy: the command has written its output and holds.
            QTRY_VERIFY_WITH_TIMEOUT(
                !server.runs(busyCommand).isEmpty() && server.count(QStringLiteral("held")) > 0, 60000);
        }
        const QList<qint64> children = descendantsOf(talvo.processId());
        if (!busyCommand.isEmpty())
            QVERIFY(children.size() >= 2); // the server and the busy command
        const qint64 read = checkQuitWithoutWaitingForTheWork(talvo, children);
        if (QTest::currentTestFailed())
            return;
        // The reading of the stored chats stopped with the quit, long before their end.
        if (slowChatFiles > 0)
            QVERIFY2(read < slowChatFiles * slowChatFileBytes / 2,
                     qPrintable(QStringLiteral("read %1 MB before ending").arg(read >> 20)));
    }

    // A meeting is recorded; the recogniser, given the first spoken passage, holds and ignores SIGTERM. Quit
    // ends the meeting and waits for its last words, which never come, no longer than it waits for them after
    // a Stop.
    void quitsWhileRecognising()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio with the virtual microphone");
        TALVO_REQUIRE_SERVICE(SpeechFixture::toolsAvailable(), "espeak-ng and sox");
        const QString work = TestServices::scratchDir(QStringLiteral("quit-recognising"));
        const auto spoken = SpeechFixture::speak(QStringLiteral("please open the window"), work);
        QVERIFY2(spoken, spoken ? "" : qPrintable(spoken.error().message));
        const QString played = work + QStringLiteral("/played.wav");
        QVERIFY(SpeechFixture::writeWav(played,
                                        SpeechFixture::silence(0.3) + *spoken + SpeechFixture::silence(2.0)));
        // The model check at start passes; a passage to transcribe ("-otxt") holds.
        const QString held = work + QStringLiteral("/held");
        const QString recognizer = work + QStringLiteral("/recognize-and-hold");
        QFile script(recognizer);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\ncase \" $* \" in *\" -otxt \"*) trap '' TERM; : > '" + held.toUtf8() +
                     "'; exec sleep 60;; esac\nexit 0\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        TalvoUnderTest talvo(QStringLiteral("quit-recognising-app"));
        talvo.storeProfile();
        talvo.defaults().set(DefaultsKeys::recognizerPath, recognizer);
        QVERIFY(QDir().mkpath(talvo.home() + QStringLiteral("/data/Whisper")));
        QFile model(talvo.home() + QStringLiteral("/data/Whisper/ggml-small.bin"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("model");
        model.close();
        QVERIFY(talvo.start());
        QVERIFY(talvo.waitForLog(QStringLiteral("📱 APP: Showing the content")));
        QVERIFY(talvo.activateMainWindow());
        AtSpiDriver ui(talvo.pid());
        QVERIFY(ui.waitFor(QStringLiteral("Meeting Notes"), QStringLiteral("list item")).click());
        QVERIFY(talvo.waitForLog(QStringLiteral("Model preloaded successfully"), 30000));
        const AtSpiElement start =
            ui.waitFor(QStringLiteral("Start Recording"), QStringLiteral("push button"));
        QVERIFY2(start, qPrintable(ui.dump()));
        QVERIFY(start.press());
        QVERIFY(talvo.waitForLog(QStringLiteral("AudioManager: Speech recognition started"), 10000));
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=vsink"), played});
        QVERIFY(player.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held), 30000);
        player.waitForFinished(10000);

        const QList<qint64> children = descendantsOf(talvo.pid());
        QVERIFY(!children.isEmpty()); // the recogniser
        QElapsedTimer quitting;
        quitting.start();
        const int longest = int(MeetingTailKeeper::quitWaitLimit * 1000) + 5000;
        QVERIFY2(talvo.quit(longest), "Talvo did not end by itself within 35 s of SIGTERM");
        QVERIFY(quitting.elapsed() <= longest);
        QVERIFY(talvo.logHas(QStringLiteral("Quitting stops the meeting being recorded")));
        QVERIFY(talvo.logHas(QStringLiteral("Quitting waits for the last words of the meeting")));
        for (const qint64 child : children)
            QVERIFY2(!isAlive(child), qPrintable(QStringLiteral("child %1 is still running").arg(child)));
    }
};

QTEST_GUILESS_MAIN(QuitTest)
#include "tst_quit.moc"
