/*
 * Runs the audio engine and its recovery, cleanup, health and settings services on a manual clock,
 * so minutes pass at once and events can be checked at exact times. Before each test a fresh
 * scheduler, microphone, device monitor and log sink are put in place. Tests then change the
 * microphone or device list, advance the clock and look at engine states, the number of sources
 * built and the times of log lines. The wording of those log lines is thus part of what is
 * checked: rewording one in a service means changing it here too.
 */
#include "AudioFakes.h"
#include "TestServices.h"

#include "audio/AudioDeviceMonitor.h"
#include "audio/CaptureSource.h"
#include "audio/WholeSamples.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioCleanupService.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioHealthService.h"
#include "dictation/AudioNotificationService.h"
#include "dictation/AudioRecoveryService.h"
#include "dictation/LocalSpeechModel.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"

#include <QtTest>

namespace {

// Announces readiness only when it really changes. Enabling the model is merely counted and leaves
// `ready` as it was, so tests can tell the two calls apart.
class FakeSpeechModel : public LocalSpeechModel
{
public:
    bool ready = true;
    int enabled = 0;
    bool isReady() const override { return ready; }
    void setReady(bool value) override
    {
        if (ready == value)
            return;
        ready = value;
        Q_EMIT readyChanged(value);
    }
    void enableLocalModel() override { ++enabled; }
};

} // namespace

// The audio engine's state machine and the device services around it, in virtual time.
class AudioEngineTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> m_scheduler;
    VirtualMicrophone m_mic;
    // What the monitor's callback reports as present. A test assigns another list and then
    // advances by the poll interval for the change to be noticed.
    QStringList m_devices;
    std::unique_ptr<AudioDeviceMonitor> m_monitor;
    QList<QPair<double, QString>> m_log;

    double now() const { return m_scheduler->uptime(); }
    // Matches whole lines only. Rounding to hundredths removes the drift of added clock steps, so
    // 0.30000000000000004 compares equal to 0.3.
    QList<double> logTimes(const QString& text) const
    {
        QList<double> times;
        for (const auto& line : m_log)
            if (line.second == text)
                times << std::round(line.first * 100) / 100;
        return times;
    }

private Q_SLOTS:
    // The scheduler is shared before the monitor starts, because the monitor's polls run on that
    // clock. The sink stamps each line with virtual time, so it too needs the scheduler to exist.
    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(m_scheduler.get());
        m_mic = VirtualMicrophone{};
        // Twenty seconds of audio. A ramp is not silent, which the level meter check relies on.
        m_mic.pcm = rampSamples(16000 * 20);
        m_devices = QStringList{QStringLiteral("mic")};
        m_monitor = std::make_unique<AudioDeviceMonitor>([this] { return m_devices; });
        m_monitor->start();
        m_log.clear();
        Log::setSink([this](const QString&, const QString& line) { m_log.append({now(), line}); });
    }

    // Undoes `init` in reverse. The sink goes first because it reads the clock through
    // `m_scheduler`, and the monitor goes while its scheduler is still alive.
    void cleanup()
    {
        Log::setSink({});
        m_monitor.reset();
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    void aSampleSplitBetweenReadsStaysWhole_data()
    {
        QTest::addColumn<QList<int>>("reads");
        QTest::newRow("odd first read") << QList<int>{3, 5, 2};
        QTest::newRow("one byte at a time") << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        QTest::newRow("whole samples") << QList<int>{4, 6};
    }
    // A block may hold whole samples only, so after a first read of 3 bytes the odd byte has to
    // wait for the next read. The sizes in each row must add up to the stream's 10 bytes, or the
    // final comparison fails.
    void aSampleSplitBetweenReadsStaysWhole()
    {
        QFETCH(QList<int>, reads);
        // Five little-endian 16-bit samples.
        const QByteArray stream = QByteArrayLiteral("\x01\x10\x02\x20\x03\x30\x04\x40\x05\x50");
        WholeSamples samples(CaptureSource::bytesPerSample);
        QByteArray delivered;
        qsizetype at = 0;
        for (const int size : reads) {
            const QByteArray block = samples.take(stream.mid(at, size));
            QCOMPARE(block.size() % CaptureSource::bytesPerSample, 0);
            delivered += block;
            at += size;
        }
        QCOMPARE(delivered, stream);
    }

    void newEngineHasNothingToStart()
    {
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        QCOMPARE(engine.engineState(), AudioEngineState::inactive);
        QVERIFY(!engine.audioEngine());
        QVERIFY(!engine.startEngine());
        // Ten seconds outlast the retry schedule, whose last attempt falls at 3.5 s, so a recovery
        // wrongly begun here would show in the log.
        m_scheduler->advance(10);
        QCOMPARE(logTimes(QStringLiteral("AudioEngineService: No audio engine available")).size(), 1);
        QVERIFY(logTimes(QStringLiteral("AudioEngineService: Recovery attempt 1")).isEmpty());
        QCOMPARE(m_mic.built, 0);
    }

    void streamingIsMarkedOnceTheEngineRuns_data()
    {
        QTest::addColumn<bool>("askAgainMeanwhile");
        QTest::newRow("one request") << false;
        QTest::newRow("second request before 0.2 s") << true;
    }

    // The first request has to build the engine, which leaves it in standby until a delayed step
    // marks it streaming by 0.2 s. A second request at 0.1 s finds it running and marks it at
    // once. Either way one source is built, and the delayed step must not disturb a state already
    // reached.
    void streamingIsMarkedOnceTheEngineRuns()
    {
        QFETCH(bool, askAgainMeanwhile);
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        engine.setStreaming();
        QCOMPARE(engine.engineState(), AudioEngineState::warmStandby);
        m_scheduler->advance(0.1);
        if (askAgainMeanwhile) {
            engine.setStreaming();
            QCOMPARE(engine.engineState(), AudioEngineState::streaming);
            QCOMPARE(logTimes(QStringLiteral("AudioEngineService: Updated to streaming state")),
                     QList<double>{0.1});
        }
        m_scheduler->advance(0.1);
        QCOMPARE(engine.engineState(), AudioEngineState::streaming);
        engine.setStreaming();
        QVERIFY(!logTimes(QStringLiteral("AudioEngineService: Already in streaming state")).isEmpty());
        QCOMPARE(m_mic.built, 1);
        // Starting a streaming engine puts it back to standby.
        QVERIFY(engine.startEngine());
        QCOMPARE(engine.engineState(), AudioEngineState::warmStandby);
    }

    // Contrasts two ways of listening. A connection to the source itself ends with `stopEngine`,
    // so `heard` stays at 32000 bytes after the engine is set up anew. The engine's own
    // `audioBuffer` signal carries on across sources and goes from 10 to 20 buffers, 0.1 s of
    // audio each on average.
    void stoppingDetachesEveryListenerOfTheStream()
    {
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        engine.setupAudioEngine();
        qint64 heard = 0;
        connect(engine.audioEngine(), &CaptureSource::audio, this,
                [&](const QByteArray& b) { heard += b.size(); });
        QSignalSpy offered(&engine, &AudioEngineService::audioBuffer);
        m_scheduler->advance(1.0);
        QCOMPARE(heard, qint64(16000 * 2));
        QCOMPARE(offered.size(), 10);
        QVERIFY(engine.levelMeter()->level() > 0.0);
        engine.stopEngine();
        QVERIFY(!engine.audioEngine());
        QCOMPARE(engine.levelMeter()->level(), 0.0);
        engine.setupAudioEngine();
        m_scheduler->advance(1.0);
        QCOMPARE(heard, qint64(16000 * 2));
        QCOMPARE(offered.size(), 20);
    }

    // The waits double from 0.5 s to 1 s to 2 s, which puts the attempts at 0.5, 1.5 and 3.5 s.
    void engineThatNeverStartsIsRetriedThreeTimes()
    {
        m_mic.alwaysFail = true;
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        engine.setupAudioEngine();
        QVERIFY(engine.isRecoveryInProgress());
        engine.setupAudioEngine(); // a second failure starts no second run
        m_scheduler->advance(10);
        QList<double> attempts;
        // Asking for a fourth attempt too proves there is none: it would add another time to the
        // list.
        for (int i = 1; i <= 4; ++i)
            attempts << logTimes(QStringLiteral("AudioEngineService: Recovery attempt %1").arg(i));
        QCOMPARE(attempts, (QList<double>{0.5, 1.5, 3.5}));
        QCOMPARE(logTimes(QStringLiteral("AudioEngineService: Recovery failed after all attempts")),
                 QList<double>{3.5});
        QCOMPARE(engine.engineState(), AudioEngineState::inactive);
        QVERIFY(!engine.isRecoveryInProgress());
    }

    // The engine goes inactive as soon as the poll sees the new device, and is rebuilt 0.3 s
    // later: nothing at 0.29 s, a second source by 0.31 s. The single "already in progress" line
    // shows that a repeated trigger was turned away instead of causing another rebuild.
    void configurationChangeRebuildsTheEngineOnce()
    {
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        engine.setupAudioEngine();
        QSignalSpy offered(&engine, &AudioEngineService::audioBuffer);
        m_devices = QStringList{QStringLiteral("usb")};
        m_scheduler->advance(AudioDeviceMonitor::pollInterval);
        QCOMPARE(engine.engineState(), AudioEngineState::inactive);
        QCOMPARE(logTimes(QStringLiteral("AudioEngineService: Reconfiguration already in progress")).size(),
                 1);
        const int before = offered.size();
        m_scheduler->advance(0.29);
        QCOMPARE(offered.size(), before);
        QCOMPARE(m_mic.built, 1);
        m_scheduler->advance(0.02);
        QCOMPARE(m_mic.built, 2);
        QCOMPARE(engine.engineState(), AudioEngineState::warmStandby);
    }

    void configurationChangeWithoutAnEngineOpensNothing()
    {
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        m_devices = QStringList{QStringLiteral("usb")};
        // The extra second outlasts the 0.3 s rebuild delay, so a source opened late would be
        // counted as well.
        m_scheduler->advance(AudioDeviceMonitor::pollInterval + 1.0);
        QCOMPARE(m_mic.built, 0);
        QCOMPARE(engine.engineState(), AudioEngineState::inactive);
    }

    void brokenStreamCountsAsAConfigurationChange()
    {
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        engine.setupAudioEngine();
        QSignalSpy changed(m_monitor.get(), &AudioDeviceMonitor::configurationChanged);
        m_mic.sources.last()->breakStream(Error{QStringLiteral("test"), 1, QStringLiteral("unplugged")});
        // Checked before the clock moves: a broken stream reports the change directly, without
        // waiting for the next poll.
        QCOMPARE(changed.size(), 1);
        m_scheduler->advance(0.3);
        QCOMPARE(engine.engineState(), AudioEngineState::warmStandby);
        QCOMPARE(m_mic.built, 2);
    }

    // The second request at 0.2 s must neither start another chain nor shift the first, so the
    // attempts stay at 0.5, 1.5 and 3.5 s. Failure is reported once, after the last attempt, not
    // once per attempt.
    void recoveryServiceRunsOneChainOfThreeAttempts()
    {
        m_mic.alwaysFail = true;
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        AudioRecoveryService recovery(engine);
        int started = 0;
        int failed = 0;
        recovery.onRecoveryStarted = [&] {
            ++started;
        };
        recovery.onRecoveryFailed = [&] {
            ++failed;
        };
        recovery.startRecovery();
        m_scheduler->advance(0.2);
        recovery.startRecovery();
        m_scheduler->advance(10);
        QList<double> attempts;
        for (int i = 1; i <= 4; ++i)
            attempts << logTimes(QStringLiteral("Executing recovery attempt %1...").arg(i));
        QCOMPARE(attempts, (QList<double>{0.5, 1.5, 3.5}));
        QCOMPARE(logTimes(QStringLiteral("Recovery already in progress, ignoring duplicate request")),
                 QList<double>{0.2});
        QCOMPARE(started, 1);
        QCOMPARE(failed, 1);
        // The engine's own retries stood aside meanwhile.
        QVERIFY(logTimes(QStringLiteral("AudioEngineService: Recovery attempt 1")).isEmpty());
        QVERIFY(!recovery.isRecoveryInProgress());
    }

    void cancelledRecoveryMakesNoFurtherAttempt()
    {
        m_mic.alwaysFail = true;
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        AudioRecoveryService recovery(engine);
        recovery.startRecovery();
        // At 0.6 s the first attempt, due at 0.5 s, has already built its one source. Clearing the
        // flag must stop the next, due at 1.5 s.
        m_scheduler->advance(0.6);
        recovery.setRecoveryInProgress(false);
        m_scheduler->advance(10);
        QCOMPARE(m_mic.built, 1);
    }

    void idleCleanupStopsOnlyAStandbyEngine_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::newRow("standby") << false;
        QTest::newRow("streaming") << true;
    }

    void idleCleanupStopsOnlyAStandbyEngine()
    {
        QFETCH(bool, streaming);
        AudioEngineService engine(m_mic.factory(), m_monitor.get());
        engine.setupAudioEngine();
        if (streaming)
            engine.setStreaming();
        AudioCleanupService cleanup(&engine);
        cleanup.scheduleCleanup();
        m_scheduler->advance(10);
        // Scheduling again at 10 s replaces the first deadline of 30 s with 40 s. The engine still
        // running at 39.9 s proves this, and by 40.1 s a standby engine is gone while a streaming
        // one is kept.
        cleanup.scheduleCleanup();
        m_scheduler->advance(29.9);
        QVERIFY(engine.isEngineRunning());
        m_scheduler->advance(0.2);
        QCOMPARE(engine.isEngineRunning(), streaming);
        QCOMPARE(logTimes(QStringLiteral("Audio engine cleaned up after idle period")),
                 streaming ? QList<double>{} : QList<double>{40.0});
    }

    // Nothing may run at the start or at 299.9 s. The second round shows that the timer repeats:
    // three handlers called twice make 6 entries.
    void healthCheckRunsItsHandlersInOrderEveryFiveMinutes()
    {
        AudioHealthService health;
        QStringList calls;
        health.onHealthCheck = [&] {
            calls << QStringLiteral("check");
        };
        health.checkPermissions = [&] {
            calls << QStringLiteral("permissions");
        };
        health.checkAudioEngineState = [&] {
            calls << QStringLiteral("engine");
        };
        health.startMonitoring();
        m_scheduler->advance(299.9);
        QVERIFY(calls.isEmpty());
        m_scheduler->advance(0.1);
        QCOMPARE(calls, (QStringList{QStringLiteral("check"), QStringLiteral("permissions"),
                                     QStringLiteral("engine")}));
        m_scheduler->advance(300);
        QCOMPARE(calls.size(), 6);
    }

    void localModelSettingIsMirrored()
    {
        const QString scratch = TestServices::scratchDir(QStringLiteral("audioengine-defaults"));
        UserDefaults defaults(scratch + QStringLiteral("/defaults.conf"));
        defaults.setValue(QStringLiteral("useLocalWhisperModel"), false);
        NotificationCenter center;
        NotificationCenter::setDefaultCenter(&center);
        FakeSpeechModel model;
        AudioNotificationService service(&model, defaults);
        // Building the service has turned the stored false into true, and the handlers attached
        // below do not hear of that change.
        QVERIFY(defaults.boolValue(QStringLiteral("useLocalWhisperModel")));
        QVERIFY(service.useLocalWhisperModel());
        QVERIFY(service.whisperModelIsReady());
        QList<bool> changes;
        int languageChanges = 0;
        service.onUseLocalWhisperModelChanged = [&](bool value) {
            changes << value;
        };
        service.onLanguageChanged = [&] {
            ++languageChanges;
        };

        // Another key in the same defaults must not reach the handler.
        defaults.setValue(QStringLiteral("selectedLanguage"), QStringLiteral("german"));
        QVERIFY(changes.isEmpty());
        // One write has to travel the whole way: the handler hears false, the model is told it is
        // not ready, and its signal updates the service's own flag.
        defaults.setValue(QStringLiteral("useLocalWhisperModel"), false);
        QCOMPARE(changes, QList<bool>{false});
        QVERIFY(!service.useLocalWhisperModel());
        QVERIFY(!model.ready);
        QVERIFY(!service.whisperModelIsReady());
        defaults.setValue(QStringLiteral("useLocalWhisperModel"), true);
        QCOMPARE(changes, (QList<bool>{false, true}));
        // The count covers construction too, so enabling happened only on the switch back to true.
        QCOMPARE(model.enabled, 1);
        center.post(QStringLiteral("SelectedLanguageChanged"));
        QCOMPARE(languageChanges, 1);
        NotificationCenter::setDefaultCenter(nullptr);
    }
};

// Runs on a core application without a display. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(AudioEngineTest)
#include "tst_audioengine.moc"
