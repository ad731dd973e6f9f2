#include "AudioFakes.h"
#include "LogCapture.h"
#include "SpeechTestKit.h"
#include "TestServices.h"

#include "audio/QtCaptureSource.h"
#include "audio/WavReader.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioCleanupService.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioManager.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/AudioSpeechDetectionService.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"
#include "speech/PocketSphinxDecoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QtEndian>
#include <QtTest>

namespace {

// Samples louder than about -36 dBFS: the sound of a phrase, not the silence around it.
qsizetype loudSamples(const QByteArray& pcm)
{
    qsizetype loud = 0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        loud += std::abs(qFromLittleEndian<qint16>(pcm.constData() + i)) > 500 ? 1 : 0;
    return loud;
}

} // namespace

// A dictation against PulseAudio's virtual microphone: spoken phrases are played into it at real speed
// while the real capture, PocketSphinx and the WAV writer run on the real clock.
class DictationEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SPEECH(); }

    void phrasesBecomeSegmentsAndTheStopHandsBackTheLast()
    {
        const QString work = TestServices::scratchDir(QStringLiteral("dictation-e2e"));
        const QString runtime = work + QStringLiteral("/run");
        AppPaths::setRoots({work, work, runtime});
        UserDefaults defaults(work + QStringLiteral("/defaults.conf"));
        NotificationCenter center;
        NotificationCenter::setDefaultCenter(&center);

        QByteArray pcm;
        // Two seconds between the first phrases; a little more before the last one, which the stop cuts, so a
        // busy machine still has the second cut done before it.
        const QList<QPair<double, QString>> script{
            {0.0, QStringLiteral("hello world, this is the first sentence")},
            {2.0, QStringLiteral("and here comes the second one")},
            {3.0, QStringLiteral("goodbye")}};
        for (const auto& [pause, phrase] : script) {
            const auto spoken = SpeechFixture::speak(phrase, work);
            QVERIFY2(spoken, spoken ? "" : qPrintable(spoken.error().message));
            pcm += SpeechFixture::silence(pause) + *spoken;
        }
        const QString played = work + QStringLiteral("/played.wav");
        QVERIFY(SpeechFixture::writeWav(played, pcm));

        QList<QVariantMap> segments;
        center.observe(QStringLiteral("AudioSegmentReadyForProcessing"), this,
                       [&](const Notification& n) { segments << n.userInfo; });
        FakeSignIn signIn;
        FakePanel panel;
        FakeTranscriber transcriber;
        FakeRouter router;
        AudioManagerServices services;
        services.signIn = &signIn;
        services.panel = &panel;
        services.transcriber = &transcriber;
        services.router = &router;
        services.defaults = &defaults;
        DesktopAudio desktop;
        // Declared before the manager: its destructor still reports the end of speech.
        QList<bool> speech;
        AudioManager manager(desktop.permissions, desktop.devices, services);
        connect(&manager, &AudioManager::isSpeechDetectedChanged, this, [&](bool v) { speech << v; });
        LogCapture log;

        manager.setRecordingMode(RecordingMode::transcriptionOnly);
        manager.startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("AudioManager: Speech recognition started")),
                                 5000);
        QVERIFY(manager.isRecording());
        QCOMPARE(manager.audioEngineService().engineState(), AudioEngineState::streaming);

        QVERIFY(SpeechTestKit::play(played));
        // The second cut, and the last phrase heard, may reach us a while after the sound has played out on a
        // busy machine; the stop is meant to cut the last phrase once it is heard.
        QTRY_COMPARE_WITH_TIMEOUT(segments.size(), 2, 90000);
        QTRY_VERIFY_WITH_TIMEOUT(speech.size() >= 5, 90000);

        QElapsedTimer sinceStop;
        sinceStop.start();
        manager.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isStoppingRecording(), 8000);
        const qint64 stopped = sinceStop.elapsed();
        // The stop keeps listening for the last words; the upper bound only says it does not hang.
        QVERIFY2(stopped >= 850 && stopped < 6000,
                 qPrintable(QStringLiteral("stopped after %1 ms").arg(stopped)));
        QCOMPARE(manager.audioEngineService().engineState(), AudioEngineState::inactive);
        QVERIFY(manager.audioCleanupService().hasPendingCleanup());
        QVERIFY(!manager.recordingStartTime().isValid());

        // isSpeechDetected rose and fell with each phrase.
        QVERIFY(speech.size() >= 5);
        QCOMPARE(speech.mid(0, 4), (QList<bool>{true, false, true, false}));
        QVERIFY(!manager.isSpeechDetected());
        QCOMPARE(router.sessionsEnded, 2);

        // Each phrase has its own 16 kHz mono file holding speech; the last one is handed on after the
        // others.
        QTRY_COMPARE_WITH_TIMEOUT(segments.size(), 3, 5000);
        QStringList files;
        for (const QVariantMap& segment : std::as_const(segments))
            files << segment.value(QStringLiteral("audioURL")).toUrl().toLocalFile();
        for (const QString& file : std::as_const(files)) {
            const auto wav = WavReader::read(file);
            QVERIFY2(wav, wav ? "" : qPrintable(wav.error().message));
            QCOMPARE(wav->sampleRate, 16000);
            QCOMPARE(wav->channels, 1);
            QVERIFY2(SpeechFixture::firstSoundAt(wav->pcm) >= 0, qPrintable(file));
            QVERIFY(QFileInfo(file).dir().absolutePath() == QDir(runtime).absolutePath());
        }
        QCOMPARE(QDir(runtime).entryList({QStringLiteral("recording_*.wav")}, QDir::Files).size(), 3);

        NotificationCenter::setDefaultCenter(nullptr);
        AppPaths::resetRoots();
    }

    // A phrase that begins as the dictation starts (while the microphone is opened for the second time and
    // speech detection moves to the new stream, with PocketSphinx still loading its model), stopped after
    // the pause that follows it or at once: all of it that was recorded is handed to transcription, in a
    // segment cut at the pause or in the last file. No file holding it is deleted. The coordinator's steps
    // run on virtual time kept in step with the sound.
    void aPhraseSpokenAsTheDictationStartsIsTranscribed_data()
    {
        QTest::addColumn<double>("lead");
        QTest::addColumn<double>("stopAfter");
        QTest::newRow("at once, stopped after the pause") << 0.0 << 3.0;
        QTest::newRow("as the second stream opens, stopped after the pause") << 0.3 << 3.0;
        QTest::newRow("at once, stopped as it ends") << 0.0 << 0.3;
        QTest::newRow("as the second stream opens, stopped as it ends") << 0.3 << 0.3;
    }

    void aPhraseSpokenAsTheDictationStartsIsTranscribed()
    {
        QFETCH(double, lead);
        QFETCH(double, stopAfter);
        const QString work = TestServices::scratchDir(QStringLiteral("dictation-e2e-start"));
        const QString runtime = work + QStringLiteral("/run");
        AppPaths::setRoots({work, work, runtime});
        const auto resetRoots = qScopeGuard([] { AppPaths::resetRoots(); });
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        const auto resetScheduler = qScopeGuard([] { Scheduler::setShared(nullptr); });
        UserDefaults defaults(work + QStringLiteral("/defaults.conf"));
        NotificationCenter center;
        NotificationCenter::setDefaultCenter(&center);
        const auto resetCenter = qScopeGuard([] { NotificationCenter::setDefaultCenter(nullptr); });

        const auto spoken = SpeechFixture::speak(QStringLiteral("please open the window"), work);
        QVERIFY2(spoken, spoken ? "" : qPrintable(spoken.error().message));
        const QByteArray pcm =
            SpeechFixture::silence(lead) + *spoken + SpeechFixture::silence(stopAfter + 1.0);
        const QString played = work + QStringLiteral("/played.wav");
        QVERIFY(SpeechFixture::writeWav(played, pcm));

        QStringList segments;
        center.observe(QStringLiteral("AudioSegmentReadyForProcessing"), this, [&](const Notification& n) {
            segments << n.userInfo.value(QStringLiteral("audioURL")).toUrl().toLocalFile();
        });
        FakeSignIn signIn;
        FakeTranscriber transcriber;
        FakeRouter router;
        AudioManagerServices services;
        services.signIn = &signIn;
        services.transcriber = &transcriber;
        services.router = &router;
        services.defaults = &defaults;
        DesktopAudio desktop;
        AudioManager manager(desktop.permissions, desktop.devices, services);
        LogCapture log;
        // Virtual time keeps up with the wall clock while the sound plays.
        QElapsedTimer wall;
        const auto runFor = [&](double seconds) {
            wall.start();
            double done = 0;
            while (done < seconds) {
                QTest::qWait(5);
                const double now = std::min(double(wall.elapsed()) / 1000.0, seconds);
                scheduler.advance(now - done);
                done = now;
            }
        };

        QProcess player;
        player.start(QStringLiteral("paplay"), SpeechTestKit::playArguments(played));
        QVERIFY(player.waitForStarted(5000));
        manager.setRecordingMode(RecordingMode::transcriptionOnly);
        manager.startRecording();
        runFor(lead + double(spoken->size()) / 32000.0 + stopAfter);
        manager.stopRecording();
        runFor(2.0);
        QVERIFY(!manager.isRecording());
        // The player may have ended while the time ran (waitForFinished() then says false), or, on a starved
        // sound server, play out late.
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 30000);

        // The segments cut and the last file handed on hold nearly all of the phrase between them.
        const QStringList handedOn = segments;
        qsizetype heard = 0;
        for (const QString& file : std::as_const(handedOn)) {
            const auto wav = WavReader::read(file);
            QVERIFY2(wav, wav ? "" : qPrintable(wav.error().message));
            heard += loudSamples(wav->pcm);
        }
        const qsizetype said = loudSamples(*spoken);
        qInfo("%lld of %lld loud samples handed on in %lld files", qlonglong(heard), qlonglong(said),
              qlonglong(handedOn.size()));
        // Stopped right as the phrase ends, a busy machine may take the last blocks in after the recording
        // ended; the phrase is still in the last file, which was deleted untranscribed when detection had not
        // judged it yet (nothing handed on at all).
        const qsizetype needed = stopAfter < 1.0 ? said / 2 : said * 9 / 10;
        QVERIFY2(heard >= needed, qPrintable(log.lines().filter(QStringLiteral("segment")).join(u' ')));
        for (const QString& file : std::as_const(handedOn))
            QFile::remove(file);
    }

    // The sound server ends the microphone's stream while it runs (as when it drops a client's stream): the
    // engine says so once and builds a new stream, which brings sound again.
    void aMicrophoneStreamThatBreaksIsRebuilt()
    {
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        const auto resetScheduler = qScopeGuard([] { Scheduler::setShared(nullptr); });
        AudioEngineService engine([] { return std::make_unique<QtCaptureSource>(); }, nullptr);
        QSignalSpy blocks(&engine, &AudioEngineService::audioBuffer);
        LogCapture log;
        engine.setupAudioEngine();
        QCOMPARE(engine.engineState(), AudioEngineState::warmStandby);
        QTRY_VERIFY_WITH_TIMEOUT(!blocks.isEmpty(), 5000);

        // This process's recording streams on the server (other tests may record at the same time).
        const auto ownStreams = [] {
            QProcess pactl;
            pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
            pactl.waitForFinished(5000);
            QStringList streams;
            QString current;
            const QString self =
                QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
            for (const QString& line : QString::fromUtf8(pactl.readAllStandardOutput()).split(u'\n')) {
                if (line.startsWith(QLatin1String("Source Output #")))
                    current = line.mid(15).trimmed();
                else if (line.trimmed() == self && !current.isEmpty())
                    streams << current;
            }
            return streams;
        };
        QStringList streams;
        QTRY_VERIFY_WITH_TIMEOUT(!(streams = ownStreams()).isEmpty(), 5000);
        QCOMPARE(streams.size(), 1);
        // The server ends the stream through its command interface, on a socket of the test's own.
        const QString cli =
            TestServices::scratchDir(QStringLiteral("dictation-e2e-broken")) + QStringLiteral("/pulse-cli");
        QProcess load;
        load.start(QStringLiteral("pactl"),
                   {QStringLiteral("load-module"), QStringLiteral("module-cli-protocol-unix"),
                    QStringLiteral("socket=") + cli});
        QVERIFY(load.waitForFinished(5000));
        const QString module = QString::fromLatin1(load.readAllStandardOutput()).trimmed();
        QVERIFY2(!module.isEmpty(), load.readAllStandardError().constData());
        const auto unload = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        });
        QLocalSocket server;
        server.connectToServer(cli);
        QVERIFY(server.waitForConnected(5000));
        server.write("kill-source-output " + streams[0].toLatin1() + "\nexit\n");
        QVERIFY(server.waitForBytesWritten(5000));

        const QString failure = QStringLiteral("AudioEngineService: Input stream failed: ");
        // The stream stops delivering; time passes on the test's clock until the engine hears of it.
        QTRY_VERIFY_WITH_TIMEOUT(
            (scheduler.advance(QtCaptureSource::kStallSeconds / 4), log.contains(failure)), 5000);
        // One new stream, 0.1 s later.
        scheduler.advance(0.11);
        QCOMPARE(log.count(QStringLiteral("AudioEngineService: Setting up audio engine - START")), 2);
        QCOMPARE(engine.engineState(), AudioEngineState::warmStandby);
        blocks.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!blocks.isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ownStreams().size(), 1, 5000);
        QCOMPARE(ownStreams() == streams, false);
        int told = 0;
        for (const QString& line : log.lines())
            told += line.startsWith(failure);
        QCOMPARE(told, 1);
        engine.stopEngine();
    }

    void newMicrophoneRestartsTheRecording()
    {
        const QString work = TestServices::scratchDir(QStringLiteral("dictation-e2e-device"));
        const QString runtime = work + QStringLiteral("/run");
        AppPaths::setRoots({work, work, runtime});
        UserDefaults defaults(work + QStringLiteral("/defaults.conf"));
        FakeSignIn signIn;
        FakeTranscriber transcriber;
        AudioManagerServices services;
        services.signIn = &signIn;
        services.transcriber = &transcriber;
        services.defaults = &defaults;
        DesktopAudio desktop;
        AudioManager manager(desktop.permissions, desktop.devices, services);
        QStringList handedOn;
        const auto observer = NotificationCenter::defaultCenter().observe(
            QStringLiteral("AudioSegmentReadyForProcessing"), this, [&](const Notification& n) {
                handedOn << n.userInfo.value(QStringLiteral("audioURL")).toUrl().toLocalFile();
            });
        const auto stopObserving =
            qScopeGuard([observer] { NotificationCenter::defaultCenter().removeObserver(observer); });
        LogCapture log;
        manager.startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("AudioManager: Speech recognition started")),
                                 5000);
        const QString first = manager.recordingService().audioFileURL();
        QVERIFY(QFile::exists(first));

        // Another microphone appears on the sound server.
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                     QStringLiteral("master=vsink.monitor"), QStringLiteral("source_name=talvo_e2e_extra")});
        QVERIFY(pactl.waitForFinished(5000));
        const QString module = QString::fromLatin1(pactl.readAllStandardOutput()).trimmed();
        QVERIFY(!module.isEmpty());
        const auto unload = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        });

        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("🎙️ Restarting recording after device change...")), 6000);
        QTRY_VERIFY_WITH_TIMEOUT(manager.isRecording() && manager.recordingService().isRecording(), 5000);
        QVERIFY(manager.recordingService().audioFileURL() != first);
        QVERIFY(!QFile::exists(first));
        QVERIFY(handedOn.isEmpty());

        manager.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isStoppingRecording(), 5000);
        QCOMPARE(manager.audioEngineService().engineState(), AudioEngineState::inactive);
        // Nothing was said: the last file is not kept.
        QVERIFY(QDir(runtime).entryList({QStringLiteral("recording_*.wav")}, QDir::Files).isEmpty());
        AppPaths::resetRoots();
    }
};

QTEST_GUILESS_MAIN(DictationEndToEndTest)
#include "tst_dictation_e2e.moc"
