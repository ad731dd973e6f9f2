#include "../dictation/SpeechFixture.h"
#include "../dictation/SpeechTestKit.h"
#include "AtSpiDriver.h"
#include "FakeModelServer.h"
#include "FakeNotificationServer.h"
#include "HttpFake.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "XdoTool.h"
#include "app/wiring/MeetingTailKeeper.h"
#include "defaults/DefaultsKeys.h"
#include "meetings/MeetingNoteStorage.h"
#include "web_auth/SingleInstance.h"

#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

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

    // A Talvo whose data folder holds the last words of a meeting kept at an earlier quit: two recordings,
    // for the note "Standup", which the recogniser hears as "first kept words" and "second kept words". The
    // recogniser counts its runs ("<work>/count"); run n fails when "fail-n" exists, and holds (and writes
    // "held-n") while "hold-n" exists, then fails.
    struct KeptWordsWorld
    {
        explicit KeptWordsWorld(const QString& name)
            : talvo(name)
            , work(talvo.home() + QStringLiteral("/work"))
        {}

        bool prepare()
        {
            QDir().mkpath(work + QStringLiteral("/words"));
            // Its own runtime folder: the instance lock and the recordings of this Talvo alone.
            const QString runtime = talvo.home() + QStringLiteral("/run");
            QDir().mkpath(runtime);
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            talvo.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            talvo.storeProfile();
            const QString recognizer = work + QStringLiteral("/recognize");
            QFile script(recognizer);
            if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            const QByteArray w = work.toUtf8();
            script.write(
                "#!/bin/sh\ncase \" $* \" in *\" -otxt \"*) ;; *) exit 0;; esac\n"
                "prev=; for a; do case \"$a\" in *.wav) in=\"$a\";; esac; "
                "[ \"$prev\" = -of ] && out=\"$a\"; prev=\"$a\"; done\n"
                "cd '" +
                work.toUtf8() +
                "'\n"
                "n=$(( $(cat count 2>/dev/null || echo 0) + 1 )); echo $n > count\n"
                "if [ -e hold-$n ]; then : > held-$n; while [ -e hold-$n ]; do sleep 0.1; done; exit 1; fi\n"
                "[ -e fail-$n ] && exit 1\n"
                "cp words/$(wc -c < \"$in\" | tr -d ' ') \"$out.txt\"\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            talvo.defaults().set(DefaultsKeys::recognizerPath, recognizer);
            QDir().mkpath(talvo.home() + QStringLiteral("/data/Whisper"));
            QFile model(talvo.home() + QStringLiteral("/data/Whisper/ggml-small.bin"));
            if (!model.open(QIODevice::WriteOnly) || model.write("model") != 5)
                return false;
            model.close();

            MeetingNoteStorage notes(talvo.dataDir() + QStringLiteral("/LocalMeetingNotes"));
            const QDateTime now = QDateTime::currentDateTimeUtc();
            if (!notes.writeNoteFile(
                    {.id = noteId, .title = QStringLiteral("Standup"), .createdAt = now, .updatedAt = now},
                    {}))
                return false;
            const QString tail = talvo.dataDir() + QStringLiteral("/MeetingAudio/0000000000000001-kept");
            QDir().mkpath(tail);
            QFile id(tail + QStringLiteral("/note-id"));
            if (!id.open(QIODevice::WriteOnly) || id.write(noteId.toUtf8()) != noteId.size())
                return false;
            id.close();
            const QList<std::pair<double, QString>> said{{1.0, QStringLiteral("first kept words")},
                                                         {2.0, QStringLiteral("second kept words")}};
            for (int i = 0; i < said.size(); ++i) {
                const QString file = tail + QStringLiteral("/%1.wav").arg(i + 1, 3, 10, QLatin1Char('0'));
                if (!SpeechFixture::writeWav(file, SpeechFixture::silence(said[i].first)))
                    return false;
                QFile words(work + QStringLiteral("/words/%1").arg(QFileInfo(file).size()));
                if (!words.open(QIODevice::WriteOnly) || words.write(said[i].second.toUtf8()) <= 0)
                    return false;
            }
            return true;
        }

        void mark(const QString& what, int run, bool on)
        {
            QFile marker(work + QStringLiteral("/%1-%2").arg(what).arg(run));
            if (on)
                marker.open(QIODevice::WriteOnly);
            else
                marker.remove();
        }
        bool held(int run) const { return QFile::exists(work + QStringLiteral("/held-%1").arg(run)); }

        QStringList keptFiles() const
        {
            QStringList files;
            QDirIterator it(talvo.dataDir() + QStringLiteral("/MeetingAudio"), {QStringLiteral("*.wav")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            return files;
        }

        QString storedTranscript()
        {
            MeetingNoteStorage notes(talvo.dataDir() + QStringLiteral("/LocalMeetingNotes"));
            const auto stored = notes.parseMeetingNoteFile(*notes.fileURL(noteId));
            return stored ? stored->data.transcript : QStringLiteral("(unreadable)");
        }

        const QString noteId = QStringLiteral("5f0c2a9e-1111-4222-8333-444455556666");
        TalvoUnderTest talvo;
        QString work;
    };

    // Another start of the binary with a Talvo's environment, as the launcher or the browser makes it.
    struct LaterStart
    {
        LaterStart(const QProcessEnvironment& environment, const QStringList& arguments = {})
        {
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), arguments);
        }
        ~LaterStart()
        {
            if (QTest::currentTestFailed())
                qInfo().noquote() << "A later start's output:\n" << QString::fromUtf8(output);
            process.kill();
            process.waitForFinished(5000);
        }
        bool said(const QString& line)
        {
            output += process.readAll();
            return QString::fromUtf8(output).contains(line);
        }
        bool isRunning() const { return process.state() != QProcess::NotRunning; }
        // Ended by itself, with exit code 0.
        bool endedWell() const
        {
            return !isRunning() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        }

        QProcess process;
        QByteArray output;
    };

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

    // Control+Q, which the tray menu shows beside Quit, quits from the main window as that Quit does.
    void controlQInTheMainWindowQuits_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("sign-in page") << false;
        QTest::newRow("content") << true;
    }
    void controlQInTheMainWindowQuits()
    {
        QFETCH(bool, signedIn);
        TalvoUnderTest talvo(QStringLiteral("quit-keys-") + QTest::currentDataTag());
        if (signedIn)
            talvo.storeProfile();
        QVERIFY(talvo.start());
        QVERIFY(talvo.waitForLog(signedIn ? QStringLiteral("📱 APP: Showing the content")
                                          : QStringLiteral("📱 APP: Showing the sign-in page")));
        QVERIFY(talvo.activateMainWindow());
        XdoTool::key(QStringLiteral("ctrl+q"));
        QTRY_VERIFY_WITH_TIMEOUT(!talvo.isRunning(), 20000);
        QVERIFY(talvo.quit()); // ended by itself, with exit code 0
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
        TALVO_VERIFY2(start, qPrintable(ui.dump()));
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
    // The desktop ends Talvo (a log-out, a shutdown) while a dictation records, or just after its hotkey
    // stopped it: every time Talvo ends by itself, with nothing aborted in the sound system's teardown.
    // TALVO_QUIT_ROUNDS asks for more rounds than the suite's few.
    void quitsWhileRecordingOrStoppingEndCleanly()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio with the virtual microphone");
        const QString work = TestServices::scratchDir(QStringLiteral("quit-recording"));
        const auto recognizer = SpeechTestKit::phraseRecognizer(work);
        QVERIFY2(recognizer, recognizer ? "" : qPrintable(recognizer.error().message));
        const int asked = qEnvironmentVariableIntValue("TALVO_QUIT_ROUNDS");
        const int rounds = asked > 0 ? asked : 4;

        TalvoUnderTest talvo(QStringLiteral("quit-recording-app"));
        talvo.storeProfile();
        talvo.defaults().set(DefaultsKeys::fnKeySetupComplete, true);
        talvo.defaults().set(DefaultsKeys::recognizerPath, *recognizer);
        QVERIFY(QDir().mkpath(talvo.home() + QStringLiteral("/data/Whisper")));
        QFile model(talvo.home() + QStringLiteral("/data/Whisper/ggml-small.bin"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("model");
        model.close();
        for (int round = 0; round < rounds; ++round) {
            const bool stopped = round % 2 == 1;
            const QString where = QStringLiteral("round %1 (%2)\n")
                                      .arg(round + 1)
                                      .arg(stopped ? QStringLiteral("stopped") : QStringLiteral("recording"));
            QVERIFY2(talvo.start(), qPrintable(where));
            QVERIFY2(talvo.waitForLog(QStringLiteral("Listening for the hotkeys"), 30000), qPrintable(where));
            // The key listener may still be connecting: tap until the recording starts.
            bool recording = false;
            for (int tap = 0; tap < 5 && !recording; ++tap) {
                XdoTool::key(QStringLiteral("ctrl+alt"));
                recording =
                    talvo.waitForLog(QStringLiteral("AudioManager: Speech recognition started"), 5000);
            }
            QVERIFY2(recording, qPrintable(where + talvo.output().right(3000)));
            if (stopped)
                XdoTool::key(QStringLiteral("ctrl+alt"));
            const int longest = int(MeetingTailKeeper::quitWaitLimit * 1000) + 10000;
            QVERIFY2(talvo.quit(longest), qPrintable(where + talvo.output().right(3000)));
            QVERIFY2(!talvo.logHas(QStringLiteral("Assertion")),
                     qPrintable(where + talvo.output().right(3000)));
        }
    }

    // A start that transcribes the kept last words of a meeting is killed (a crash, kill -9, a power cut)
    // while the recogniser hears the first recording, the second, or just as the last words are in. The
    // next start finds what was not yet in the note's file and transcribes it: every word is in the note
    // once, and nothing stays kept.
    void keptWordsSurviveAKillAtAnyStep_data()
    {
        QTest::addColumn<int>("heldRun");
        QTest::newRow("while the first words are heard") << 1;
        QTest::newRow("while the second words are heard") << 2;
        QTest::newRow("as the last words are in") << 0;
    }
    void keptWordsSurviveAKillAtAnyStep()
    {
        QFETCH(int, heldRun);
        KeptWordsWorld world(QStringLiteral("kept-kill-") + QString::number(heldRun));
        QVERIFY(world.prepare());
        if (heldRun > 0)
            world.mark(QStringLiteral("hold"), heldRun, true);
        QVERIFY(world.talvo.start());
        if (heldRun > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(world.held(heldRun), 60000);
            // The first words' file goes once the note's file holds them, which may come after the second
            // run began: the kill comes after that, while only the second words are still to be heard (a kill
            // in between makes the next start hear the first words again: doubled, never lost).
            if (heldRun == 2)
                QTRY_COMPARE_WITH_TIMEOUT(world.keptFiles().size(), 1, 60000);
        } else {
            QVERIFY(world.talvo.waitForLog(QStringLiteral("The last words of the meeting are in"), 60000));
            // The kept files go on the storage's thread once the note's file holds their words; a kill
            // before that makes the next start hear the last one again (doubled, never lost).
            QTRY_VERIFY_WITH_TIMEOUT(world.keptFiles().isEmpty(), 60000);
        }
        world.talvo.stop(); // SIGKILL
        QVERIFY(!world.keptFiles().isEmpty() || world.storedTranscript().contains(u"second kept words"));

        if (heldRun > 0)
            world.mark(QStringLiteral("hold"), heldRun, false);
        QVERIFY(world.talvo.start());
        QTRY_VERIFY_WITH_TIMEOUT(world.keptFiles().isEmpty(), 60000);
        QVERIFY(world.talvo.quit());
        QCOMPARE(world.storedTranscript(), QStringLiteral("first kept words\n\nsecond kept words"));
    }

    // Later starts while the first Talvo quits and waits for a meeting's last words: they are not handed to
    // the Talvo that is ending, they wait for its end, and then one of them runs (and takes up the words the
    // first one kept) while any other hands over to it. Never two Talvos.
    void startsDuringQuitsWaitEndWithOneTalvo_data()
    {
        QTest::addColumn<int>("starts");
        QTest::newRow("one start") << 1;
        QTest::newRow("two starts") << 2;
    }
    void startsDuringQuitsWaitEndWithOneTalvo()
    {
        QFETCH(int, starts);
        KeptWordsWorld world(QStringLiteral("start-during-quit-%1").arg(starts));
        QVERIFY(world.prepare());
        // The first Talvo cannot hear the kept words: the first recording holds it until released.
        world.mark(QStringLiteral("hold"), 1, true);
        world.mark(QStringLiteral("fail"), 2, true);
        QVERIFY(world.talvo.start());
        QTRY_VERIFY_WITH_TIMEOUT(world.held(1), 60000);
        ::kill(pid_t(world.talvo.pid()), SIGTERM);
        QVERIFY(world.talvo.waitForLog(QStringLiteral("Quitting waits for the last words of the meeting")));

        std::vector<std::unique_ptr<LaterStart>> later;
        for (int i = 0; i < starts; ++i) {
            later.push_back(std::make_unique<LaterStart>(world.talvo.environment()));
            QVERIFY(later.back()->process.waitForStarted());
        }
        for (const auto& start : later)
            QTRY_VERIFY_WITH_TIMEOUT(start->said(QStringLiteral("The running Talvo is quitting")), 30000);
        QVERIFY(world.talvo.isRunning());
        for (const auto& start : later)
            QVERIFY(start->isRunning());

        // The recogniser the first one waits for fails: its wait ends, and it quits.
        world.mark(QStringLiteral("hold"), 1, false);
        QTRY_VERIFY_WITH_TIMEOUT(!world.talvo.isRunning(), 30000);
        QVERIFY(world.talvo.quit()); // ended by itself, with exit code 0
        LaterStart* running = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(later.begin(), later.end(),
                        [&](const auto& start) {
                            if (start->said(QStringLiteral("📱 APP: Showing the content")))
                                running = start.get();
                            return running != nullptr;
                        }),
            60000);
        // Every other start handed over to the one that runs, and ended.
        for (const auto& start : later) {
            if (start.get() == running)
                continue;
            QTRY_VERIFY_WITH_TIMEOUT(!start->isRunning(), 20000);
            QVERIFY(start->endedWell());
            QVERIFY(start->said(QStringLiteral("Forwarded 0 address(es) to the running Talvo")));
            QVERIFY(!start->said(QStringLiteral("📱 APP: Showing the content")));
        }
        QVERIFY(running->isRunning());
        QVERIFY(!running->said(QStringLiteral("Forwarded")));
        // The words the first one could not hear stayed kept; the one that runs hears them.
        QTRY_VERIFY_WITH_TIMEOUT(world.keptFiles().isEmpty(), 60000);
        running->process.terminate();
        QVERIFY(running->process.waitForFinished(30000));
        QVERIFY(running->endedWell());
        QCOMPARE(world.storedTranscript(), QStringLiteral("first kept words\n\nsecond kept words"));
    }

    // A start beside a Talvo that answers late (stopped for longer than a start once waited for an answer):
    // the start keeps its offer open, the running Talvo takes the sign-in callback once it runs again, and
    // the start ends without ever running.
    void aStartBesideATalvoThatAnswersLateHandsOver()
    {
        KeptWordsWorld world(QStringLiteral("late-answer"));
        QVERIFY(world.prepare());
        QVERIFY(world.talvo.start());
        QVERIFY(world.talvo.waitForLog(QStringLiteral("📱 APP: Showing")));
        const pid_t first = pid_t(world.talvo.pid());
        ::kill(first, SIGSTOP);
        auto resume = qScopeGuard([first] { ::kill(first, SIGCONT); });
        LaterStart later(world.talvo.environment(),
                         {QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=A&refresh_token=R&"
                                         "expires_in=60&refresh_token_expires_in=60&user_id=7")});
        QVERIFY(later.process.waitForStarted());
        // Silent all that time: longer than the later start takes to start and a hand-over once waited.
        QTest::qWait(12000);
        QVERIFY(later.isRunning());
        resume.dismiss();
        ::kill(first, SIGCONT);

        QTRY_VERIFY_WITH_TIMEOUT(!later.isRunning(), 20000);
        QVERIFY(later.endedWell());
        QVERIFY(later.said(QStringLiteral("Forwarded 1 address(es) to the running Talvo")));
        QVERIFY(!later.said(QStringLiteral("📱 APP:")));
        // The callback reached the Talvo that holds the lock (no sign-in of its own waits for one).
        QVERIFY(world.talvo.waitForLog(QStringLiteral("Received 1 address(es) from another Talvo instance")));
        QVERIFY(world.talvo.waitForLog(QStringLiteral("Ignoring a sign-in callback")));
        QVERIFY(world.talvo.quit());
    }

    // A start that waits long for a Talvo that is quitting, or gives up on one that holds the lock and does
    // not answer, shows no window: the person who started it is told by a desktop notification.
    void aStartThatWaitsLongOrGivesUpSaysSo_data()
    {
        QTest::addColumn<bool>("quitting");
        QTest::newRow("the running Talvo quits") << true;
        QTest::newRow("the running Talvo does not answer") << false;
    }
    void aStartThatWaitsLongOrGivesUpSaysSo()
    {
        QFETCH(bool, quitting);
        TalvoUnderTest talvo(QStringLiteral("start-notices-%1").arg(int(quitting)));
        const QString runtime = talvo.home() + QStringLiteral("/run");
        const QString lockFolder = runtime + QStringLiteral("/talvo");
        QVERIFY(QDir().mkpath(lockFolder));
        for (const QString& folder : {runtime, lockFolder})
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The start's session bus is one of the test's own, so that its notification server is the only one.
        // Configured as the test session's bus is, when there is one: it starts no desktop services.
        const QString busConfig = qEnvironmentVariable("TALVO_TEST_BUS_CONFIG");
        QProcess bus;
        const QString configuration =
            busConfig.isEmpty() ? QStringLiteral("--session") : QStringLiteral("--config-file=") + busConfig;
        bus.start(QStringLiteral("dbus-daemon"),
                  {configuration, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted());
        QVERIFY(QTest::qWaitFor([&bus] { return bus.canReadLine(); }, 10000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        const auto stopBus = qScopeGuard([&bus] {
            QDBusConnection::disconnectFromBus(QStringLiteral("notices"));
            bus.kill();
            bus.waitForFinished();
        });
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("notices"));
        QVERIFY(connection.isConnected());
        FakeNotificationServer server;
        QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));

        // The running Talvo: one that says it is quitting, or a process that holds the lock and never
        // answers.
        SingleInstance ending(lockFolder);
        QProcess holder;
        const auto stopHolder = qScopeGuard([&holder] {
            holder.kill();
            holder.waitForFinished();
        });
        if (quitting) {
            QVERIFY(ending.claim());
            ending.beginQuit();
        } else {
            holder.start(QStringLiteral("flock"),
                         {QStringLiteral("--exclusive"), QStringLiteral("--no-fork"),
                          lockFolder + QStringLiteral("/talvo.lock"), QStringLiteral("-c"),
                          QStringLiteral("echo locked; exec sleep 300")});
            QVERIFY(holder.waitForStarted());
            QVERIFY(QTest::qWaitFor([&holder] { return holder.canReadLine(); }, 10000));
        }

        QProcessEnvironment environment = talvo.environment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        LaterStart later(environment);
        QVERIFY(later.process.waitForStarted());
        const QString notice =
            quitting ? SingleInstance::stillQuittingMessage() : SingleInstance::doesNotAnswerMessage();
        if (quitting) {
            QTRY_VERIFY_WITH_TIMEOUT(!server.bodies.isEmpty(), 60000);
            QVERIFY(later.said(QStringLiteral("Still waiting for the running Talvo to end its quit")));
            QVERIFY(later.isRunning());
        } else {
            // It gives up once the holder has had its time to answer, and the notice is out before it ends.
            QTRY_VERIFY_WITH_TIMEOUT(!later.isRunning(), 90000);
            QCOMPARE(later.process.exitCode(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(!server.bodies.isEmpty(), 5000);
        }
        QCOMPARE(server.bodies, QStringList{notice});
        QCOMPARE(server.summaries, QStringList{QStringLiteral("Talvo")});
        QVERIFY(!later.said(QStringLiteral("📱 APP:")));
    }
};

QTEST_GUILESS_MAIN(QuitTest)
#include "tst_quit.moc"
