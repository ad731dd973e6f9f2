/*
 * Drives AudioManager through whole recordings and checks its state, log lines, files and
 * notifications at chosen moments of virtual time. For each test run init() builds a fresh
 * scheduler, notification centre, defaults, permissions and device monitor, makeManager() wires a
 * manager to them and to the fakes, and cleanup() takes them down again. A test acts by calling
 * the manager, giving words to the fake decoder, breaking the stream or changing the device list,
 * then moves the clock with advance(). The results gather in m_log, m_segments and
 * m_recordingEnds, which the checks read.
 */
#include "AudioFakes.h"
#include "TestServices.h"

#include "audio/AudioDeviceMonitor.h"
#include "audio/WavReader.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioCleanupService.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioError.h"
#include "dictation/AudioManager.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/AudioSpeechDetectionService.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "permissions/AudioPermissionService.h"
#include "permissions/PermissionManager.h"
#include "scheduler/ManualScheduler.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <cmath>

// Lets QList<double> be a column of test data, which the attempts column of the recovery test
// needs for addColumn and QFETCH.
Q_DECLARE_METATYPE(QList<double>)

// The recording coordinator against a virtual microphone, a driven speech decoder and virtual time.
class AudioManagerTest : public QObject
{
    Q_OBJECT

    struct Line
    {
        // Virtual uptime in seconds when the line was logged, so the difference between two lines
        // is the delay the manager kept.
        double at;
        QString text;
    };

    // Made first in init() and destroyed last in cleanup(), because the log sink stamps its lines
    // with this clock and the other objects are built while it is the shared scheduler.
    std::unique_ptr<ManualScheduler> m_scheduler;
    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<PermissionManager> m_permissions;
    // Points into the provider that m_permissions owns, so it may be used only between init() and
    // cleanup(). Tests write to it to change the next permission answer: in these tests 2 leads to
    // a refusal and 3 to a grant.
    FakePermissionProvider* m_provider = nullptr;
    std::unique_ptr<AudioDeviceMonitor> m_monitor;
    // The device list the monitor is given each time it asks. Changing it does nothing until the
    // monitor polls, either because advance() passes pollInterval or because a test calls poll().
    QStringList m_devices;
    VirtualMicrophone m_mic;
    DecoderFactory m_decoders;
    FakeSignIn m_signIn;
    FakePanel m_panel;
    FakeTranscriber m_transcriber;
    FakeRouter m_router;
    FakeTextInsertion m_insertion;
    QList<Line> m_log;
    // The userInfo of the announced segments, in the order they were announced; announced() and
    // the file ownership check search it.
    QList<QVariantMap> m_segments;
    // For each end of a recording announced: how many segments were announced before it.
    QList<int> m_recordingEnds;
    // The folder in which recording files are expected. A test that sets other roots leaves this
    // path as init() made it.
    QString m_runtime;

    // Tests keep the manager in a local variable, so it is destroyed when the test function
    // returns, even after a failed check, and before cleanup() removes the permissions and monitor
    // it was built on. The fakes are handed over as pointers to members, so two managers made in
    // one test share them and the defaults.
    std::unique_ptr<AudioManager> makeManager()
    {
        AudioManagerServices services;
        services.signIn = &m_signIn;
        services.panel = &m_panel;
        services.transcriber = &m_transcriber;
        services.router = &m_router;
        services.textInsertion = &m_insertion;
        services.defaults = m_defaults.get();
        services.captureFactory = m_mic.factory();
        services.decoderFactory = m_decoders.factory();
        return std::make_unique<AudioManager>(*m_permissions, *m_monitor, services);
    }

    // Time stands still between calls, so everything a test does between two advances happens at
    // one instant, and a wait of 300 s costs no real time.
    void advance(double seconds) { m_scheduler->advance(seconds); }
    double now() const { return m_scheduler->uptime(); }

    // Matches the whole line exactly. When a log text changes, the strings in these tests must
    // change with it: a check for a count of 0 would go on passing with the old text and prove
    // nothing.
    int logCount(const QString& text) const
    {
        return int(
            std::count_if(m_log.cbegin(), m_log.cend(), [&](const Line& l) { return l.text == text; }));
    }
    // Keeps the order of logging, so first() is the earliest occurrence and last() the latest. The
    // list is empty when the text was never logged.
    QList<double> logTimes(const QString& text) const
    {
        QList<double> times;
        for (const Line& l : m_log)
            if (l.text == text)
                times << l.at;
        return times;
    }

    // Sorted by name, which lets a test compare the result directly with its own sorted list. A
    // folder that does not exist gives an empty list.
    QStringList recordingFiles() const
    {
        return QDir(m_runtime).entryList({QStringLiteral("recording_*.wav")}, QDir::Files, QDir::Name);
    }

    // Starts a dictation and lets capture begin and settle on the final engine (0.5 s after the grant).
    void startAndSettle(AudioManager& manager)
    {
        manager.setRecordingMode(RecordingMode::transcriptionOnly);
        manager.startRecording();
        // The grant arrives with the first step of this advance, so 0.6 s covers the start of
        // capture at 0.05 s and the engine set-up at 0.3 s with time to spare. Tests that count on
        // from here are 0.6 s into the recording.
        advance(0.6);
    }

    // The notification carries a file URL, while the recorder names its file by path; this
    // conversion makes the two comparable. A segment without the entry gives an empty path.
    static QString localPath(const QVariantMap& segment)
    {
        return segment.value(QStringLiteral("audioURL")).toUrl().toLocalFile();
    }

    // The file was handed on as a segment of its recording.
    bool announced(const QString& file) const
    {
        return std::any_of(m_segments.cbegin(), m_segments.cend(),
                           [&](const QVariantMap& segment) { return localPath(segment) == file; });
    }

private Q_SLOTS:
    // Qt Test runs this before each test function, and again before each row of a data-driven one,
    // so no state passes from row to row. The _data functions run before it and must not touch
    // these members.
    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        // The shared objects are installed before anything that may look them up is built: first
        // the clock, then the notification centre, the paths and the defaults.
        Scheduler::setShared(m_scheduler.get());
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        const QString scratch = TestServices::scratchDir(QStringLiteral("audiomanager"));
        m_runtime = scratch + QStringLiteral("/run");
        AppPaths::setRoots(
            {scratch + QStringLiteral("/data"), scratch + QStringLiteral("/cache"), m_runtime});
        m_defaults = std::make_unique<UserDefaults>(scratch + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(m_defaults.get());
        auto provider = std::make_unique<FakePermissionProvider>();
        // The raw pointer is taken before the move, since the unique_ptr is empty afterwards.
        m_provider = provider.get();
        m_permissions = std::make_unique<PermissionManager>(std::move(provider));
        m_devices = QStringList{QStringLiteral("vmic"), QStringLiteral("vmic")};
        // The lambda reads m_devices afresh at each poll instead of keeping a copy, which is how a
        // test plugs in or removes a device.
        m_monitor = std::make_unique<AudioDeviceMonitor>([this] { return m_devices; });
        m_monitor->start();
        m_mic = VirtualMicrophone{};
        // 60 s of silence: 16000 samples a second, 2 bytes each, make 1920000 bytes. A test that
        // needs sound writes it over these zeros before it starts recording.
        m_mic.pcm = QByteArray(16000 * 2 * 60, '\0');
        m_decoders = DecoderFactory{};
        m_signIn = FakeSignIn{};
        m_panel = FakePanel{};
        m_transcriber = FakeTranscriber{};
        m_router = FakeRouter{};
        m_insertion = FakeTextInsertion{};
        // Cleared before the sink and the observers are installed, so lines logged while the
        // fixture was built are not counted and a previous row leaves nothing behind.
        m_log.clear();
        m_segments.clear();
        m_recordingEnds.clear();
        Log::setSink([this](const QString&, const QString& line) { m_log.append({now(), line}); });
        m_center->observe(QStringLiteral("AudioSegmentReadyForProcessing"), this,
                          [this](const Notification& n) { m_segments << n.userInfo; });
        // Stores the number of segments seen so far, which turns the order of two kinds of
        // notification into a number: a list of just 1 means one end, announced after one segment.
        // Had the end come first, the list would hold 0.
        m_center->observe(QStringLiteral("AudioRecordingEnded"), this,
                          [this](const Notification&) { m_recordingEnds << int(m_segments.size()); });
    }

    // Undoes init() roughly in reverse. Each shared pointer is cleared before its object is
    // destroyed, so a late lookup does not find a deleted object.
    void cleanup()
    {
        // The sink goes first because it reads the clock and writes to m_log, and the resets below
        // may still log.
        Log::setSink({});
        m_monitor.reset();
        m_permissions.reset();
        UserDefaults::setShared(nullptr);
        m_defaults.reset();
        AppPaths::resetRoots();
        NotificationCenter::setDefaultCenter(nullptr);
        m_center.reset();
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    void constructionWritesTheStreamingAndLocalModelDefaults()
    {
        // Both settings start as false, so the true values read back below can only come from
        // building the manager.
        m_defaults->setValue(QStringLiteral("streamingModeEnabled"), false);
        m_defaults->setValue(QStringLiteral("useLocalWhisperModel"), false);
        auto manager = makeManager();
        QVERIFY(manager->isInitialized());
        QVERIFY(!manager->isConfigurationPending());
        QVERIFY(manager->isStreamingMode());
        QVERIFY(m_defaults->boolValue(QStringLiteral("streamingModeEnabled")));
        QVERIFY(m_defaults->boolValue(QStringLiteral("useLocalWhisperModel")));
        QVERIFY(manager->microphonePermissionGranted());
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
    }

    // What the manager shows of the permissions and of the local speech model setting follows its services:
    // each change once, with the manager's own signal, and nothing when nothing changed.
    void theManagersFlagsFollowItsServices()
    {
        auto manager = makeManager();
        QVERIFY(manager->microphonePermissionGranted());
        QVERIFY(manager->useLocalWhisperModel());
        QSignalSpy microphone(manager.get(), &AudioManager::microphonePermissionGrantedChanged);
        QSignalSpy useLocal(manager.get(), &AudioManager::useLocalWhisperModelChanged);

        // The check runs twice with the same answer; the single signal expected below shows that
        // the manager reports a change and not each check.
        m_provider->microphone = 2;
        manager->audioPermissionService().checkPermissions();
        manager->audioPermissionService().checkPermissions();
        QVERIFY(!manager->microphonePermissionGranted());
        QCOMPARE(microphone.size(), 1);
        QCOMPARE(microphone.first().first().toBool(), false);

        m_defaults->setValue(QStringLiteral("useLocalWhisperModel"), false);
        m_defaults->setValue(QStringLiteral("useLocalWhisperModel"), false);
        QVERIFY(!manager->useLocalWhisperModel());
        QCOMPARE(useLocal.size(), 1);
        QCOMPARE(useLocal.first().first().toBool(), false);
    }

    void startWhileSignedOutOnlyShowsTheSignInPrompt()
    {
        auto manager = makeManager();
        // A clean-up is left pending so the test can show that even a refused start cancels it.
        // Its delay is 30 s, so the 1 s that passes here cannot have used it up.
        manager->audioCleanupService().scheduleCleanup();
        m_signIn.signedIn = false;
        manager->startRecording();
        advance(1.0);
        QCOMPARE(m_panel.calls, QStringList{QStringLiteral("signIn")});
        QVERIFY(!manager->isRecording());
        QVERIFY(!manager->isAudioSetupInProgress());
        QCOMPARE(logCount(QStringLiteral("🎤 Requesting microphone permission...")), 0);
        QVERIFY(!manager->audioCleanupService().hasPendingCleanup());
        QCOMPARE(m_mic.built, 0);
    }

    void startAndStopFollowTheirTimelines()
    {
        auto manager = makeManager();
        manager->setRecordingMode(RecordingMode::transcriptionOnly);
        manager->startRecording();
        // The start is only under way at this point: the insertion state is already reset, but
        // recording and the panel wait for the permission answer, which runDue() delivers without
        // moving the clock.
        QVERIFY(manager->isAudioSetupInProgress());
        QVERIFY(!manager->isRecording());
        QCOMPARE(m_insertion.resets, 1);
        QVERIFY(m_insertion.isNew);

        m_scheduler->runDue();
        QVERIFY(manager->isRecording());
        QCOMPARE(m_panel.calls, QStringList{QStringLiteral("show")});
        QCOMPARE(manager->recordingMode(), std::optional(RecordingMode::transcriptionOnly));

        // A second start during a recording is logged and dropped. The reset count staying at 1
        // shows that it returns before touching the text insertion state of the running dictation.
        manager->startRecording();
        QCOMPARE(logCount(QStringLiteral("Recording is already in progress.")), 1);
        QCOMPARE(m_insertion.resets, 1);

        // Capture begins 0.05 s after the grant; from then on the set-up flag is down, the start
        // time is set and the file exists.
        advance(0.05);
        QVERIFY(!manager->isAudioSetupInProgress());
        QVERIFY(manager->recordingStartTime().isValid());
        const QStringList files = recordingFiles();
        QCOMPARE(files.size(), 1);
        QVERIFY(QRegularExpression(
                    QStringLiteral("^recording_[0-9]{16}-[0-9]{6}_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                   "[0-9A-F]{4}-[0-9A-F]{12}\\.wav$"))
                    .match(files.first())
                    .hasMatch());
        // The bits for group and others. Masking with them leaves the owner's own rights out of
        // the comparison, so the check demands just that nobody else can read, write or execute
        // the recording.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile::permissions(m_runtime + u'/' + files.first()) & others, QFileDevice::Permissions());

        advance(0.5);
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::streaming);
        QVERIFY(manager->speechDetectionService().speechRecognizer()->isListening());
        QVERIFY(m_decoders.last()->fedBytes > 0);

        advance(1.0);
        const double stopAt = now();
        manager->stopRecording();
        // The stop has a tail: recording ends and the panel hides at the first due step, but the
        // engine streams on until 0.9 s after the call, so the last words still reach the file.
        QVERIFY(manager->isStoppingRecording());
        m_scheduler->runDue();
        QVERIFY(!manager->isRecording());
        QCOMPARE(m_panel.calls.last(), QStringLiteral("hide"));

        // 0.85 s after the stop is just before its last step and 0.95 s, after the next advance,
        // just past it. Together the two checks pin that step between them.
        advance(0.85);
        QVERIFY(manager->isStoppingRecording());
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::streaming);
        advance(0.1);
        QVERIFY(!manager->isStoppingRecording());
        QCOMPARE(manager->recordingMode(), std::nullopt);
        QVERIFY(!manager->recordingStartTime().isValid());
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
        // value(0) takes the first engine stop in the whole test, so this also fails if the engine
        // had been stopped earlier. With no such line it gives 0 instead of reading past the end
        // of the list.
        QCOMPARE(logTimes(QStringLiteral("🔇 Stopping audio engine...")).value(0) - stopAt, 0.9);
        QVERIFY(manager->audioCleanupService().hasPendingCleanup());
        QCOMPARE(logTimes(QStringLiteral("Scheduling audio engine cleanup in 30.0 seconds")).size(), 1);

        // A new start within the 30 s cancels the idle clean-up.
        advance(10);
        manager->startRecording();
        QVERIFY(!manager->audioCleanupService().hasPendingCleanup());
    }

    // Capture begins on an engine of its own 0.05 s after the grant, and the set-up at 0.3 s keeps it: the
    // microphone is opened once, so nothing said as the recording starts falls between two streams, and
    // speech detection, listening from the first block, keeps the phrase it is hearing.
    void theMicrophoneOpenedAsCaptureBeginsStaysOpen()
    {
        auto manager = makeManager();
        manager->setRecordingMode(RecordingMode::transcriptionOnly);
        manager->startRecording();
        advance(0.1);
        // At 0.1 s capture has begun and the set-up at 0.3 s is still to come. The same counts are
        // checked again at 0.6 s, so a set-up that opened a second stream or restarted the decoder
        // would show.
        QCOMPARE(m_mic.built, 1);
        m_decoders.last()->say({QStringLiteral("hello")});
        QVERIFY(manager->isSpeechDetected());
        advance(0.5);
        QCOMPARE(m_mic.built, 1);
        QVERIFY(m_mic.sources.last()->isRunning());
        QVERIFY(manager->speechDetectionService().speechRecognizer()->isListeningTo(m_mic.sources.last()));
        QCOMPARE(m_decoders.last()->starts, 1);
        QVERIFY(manager->isSpeechDetected());
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::streaming);
        QCOMPARE(logCount(QStringLiteral("AudioManager: Speech recognition started")), 1);
        const QString last = manager->recordingService().audioFileURL();
        manager->stopRecording();
        advance(2.0);
        QVERIFY(announced(last));
    }

    // Speech detection, or failing it the sound in the file (a voice detection has not heard yet: still on
    // its way, or the decoder behind), decides whether the last file is transcribed.
    void finalFileIsTranscribedOnlyWhenSpeechFollowedTheLastCut_data()
    {
        // The columns say what the decoder reports, whether the sound itself holds a voice,
        // whether a pause cut the file before the stop, whether the user is signed in at the stop,
        // and what should become of the last file.
        QTest::addColumn<bool>("speak");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<bool>("cutBeforeStop");
        QTest::addColumn<bool>("signedInAtStop");
        QTest::addColumn<bool>("transcribed");
        QTest::newRow("quiet recording") << false << false << false << true << false;
        QTest::newRow("speaking at the stop") << true << false << false << true << true;
        QTest::newRow("phrase already cut") << true << false << true << true << false;
        QTest::newRow("signed out meanwhile") << true << false << false << false << false;
        QTest::newRow("a voice detection has not heard") << false << true << false << true << true;
        QTest::newRow("a voice already cut") << true << true << true << true << false;
        QTest::newRow("signed out with a voice unheard") << false << true << false << false << false;
    }

    void finalFileIsTranscribedOnlyWhenSpeechFollowedTheLastCut()
    {
        QFETCH(bool, speak);
        QFETCH(bool, voice);
        QFETCH(bool, cutBeforeStop);
        QFETCH(bool, signedInAtStop);
        QFETCH(bool, transcribed);
        if (voice) {
            // 0.6 s of a voice-loud tone from 0.8 s on.
            for (qsizetype i = qsizetype(0.8 * 16000); i < qsizetype(1.4 * 16000); ++i)
                qToLittleEndian<qint16>(qint16(3000 * std::sin(2 * M_PI * 220.0 * double(i) / 16000.0)),
                                        m_mic.pcm.data() + 2 * i);
        }
        auto manager = makeManager();
        startAndSettle(*manager);
        if (speak) {
            m_decoders.last()->say({QStringLiteral("hello")});
            advance(0.5);
            m_decoders.last()->say({QStringLiteral("hello"), QStringLiteral("world")});
        }
        // Speech counts as over after 1.5 s without new words, and the cut file is announced up to
        // 0.1 s later. So 2.0 s yields one segment before the stop, while 0.5 s leaves the phrase
        // open.
        advance(cutBeforeStop ? 2.0 : 0.5);
        QCOMPARE(m_segments.size(), cutBeforeStop ? 1 : 0);
        m_signIn.signedIn = signedInAtStop;
        // Read after any cut and before the stop, so this is the path of the recording's final
        // file.
        const QString last = manager->recordingService().audioFileURL();
        manager->stopRecording();
        advance(2.0);

        // The recording always ends, signed in or not, and the log says so.
        QVERIFY(!manager->isRecording());
        QCOMPARE(logCount(QStringLiteral(
                     "User is not authenticated: stopping the recording without sending audio.")),
                 signedInAtStop ? 0 : 1);
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
        QCOMPARE(announced(last), transcribed);
        // One entry equal to the final number of segments means the end was announced once and
        // after the last segment, also when nothing was handed on.
        QCOMPARE(m_recordingEnds, QList<int>{int(m_segments.size())});
        // Every file left belongs to a receiver: an announced segment, the final one among them.
        QStringList owned;
        for (const QVariantMap& segment : std::as_const(m_segments))
            owned << QFileInfo(localPath(segment)).fileName();
        // recordingFiles() is sorted by name while m_segments is in order of announcement, so this
        // list is sorted too. Equality shows both that no unannounced file stays behind and that
        // no announced file was deleted.
        owned.sort();
        QCOMPARE(recordingFiles(), owned);
    }

    void silenceAfterSpeechAnnouncesTheFinishedSegment()
    {
        auto manager = makeManager();
        startAndSettle(*manager);
        const QString first = manager->recordingService().audioFileURL();
        m_decoders.last()->say({QStringLiteral("hello")});
        const QDateTime onset = m_scheduler->now();
        QVERIFY(manager->isSpeechDetected());
        advance(1.0);
        // New words restart the silence timer. The checks lie 1.49 s and 1.51 s after them, on
        // either side of the 1.5 s limit; measured from the first word the pause would have ended
        // after only 0.5 s of this wait.
        m_decoders.last()->say({QStringLiteral("hello"), QStringLiteral("there")});
        advance(1.49);
        QVERIFY(manager->isSpeechDetected());
        advance(0.02);
        QVERIFY(!manager->isSpeechDetected());
        QCOMPARE(m_router.sessionsEnded, 1);
        // The recorder has already moved to a new file when the pause is detected, while the old
        // one is announced shortly after, so nothing said in between is lost.
        QVERIFY(manager->recordingService().audioFileURL() != first);
        QCOMPARE(m_segments.size(), 0);
        advance(0.1);
        QCOMPARE(m_segments.size(), 1);
        QCOMPARE(localPath(m_segments.first()), first);
        // A segment is dated 3 s before its speech was first detected, not at the cut or at the
        // start of the file.
        QCOMPARE(m_segments.first().value(QStringLiteral("timestamp")).toDateTime(), onset.addSecs(-3));
        const auto wav = WavReader::read(first);
        QVERIFY2(wav, wav ? "" : qPrintable(wav.error().message));
        QCOMPARE(wav->sampleRate, 16000);
        QCOMPARE(wav->channels, 1);
        // The file runs from 0.05 s to the cut at about 3.1 s, roughly 3 s of sound, so it holds
        // the silence before the first word as well.
        QVERIFY(wav->durationSeconds() > 2.5);
        manager->stopRecording();
        advance(2.0);
    }

    void refusedMicrophoneReturnsToIdleAndKeepsTheMode()
    {
        // Set before the manager is built, so the refusal is in force from the beginning.
        m_provider->microphone = 2;
        auto manager = makeManager();
        QSignalSpy failed(manager.get(), &AudioManager::recordingFailed);
        manager->setRecordingMode(RecordingMode::meetingTranscription);
        manager->startRecording();
        advance(0.5);
        QVERIFY(!manager->isRecording());
        QVERIFY(!manager->isAudioSetupInProgress());
        // The panel appears while the permission is being settled and has to be taken away again.
        // The checks below show the rest of the refusal: one failure signal, the mode kept, the
        // microphone settings opened once, and neither a stream nor a file created.
        QCOMPARE(m_panel.calls, (QStringList{QStringLiteral("show"), QStringLiteral("hide")}));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(audioErrorOf(failed.first().first().value<Error>()), AudioError::microphoneNotGranted);
        QCOMPARE(manager->recordingMode(), std::optional(RecordingMode::meetingTranscription));
        QCOMPARE(m_provider->opened, QList<PermissionPane>{PermissionPane::microphone});
        QCOMPARE(m_mic.built, 0);
        QVERIFY(recordingFiles().isEmpty());
    }

    void meetingModeReachesThePanelAndOutlivesTheStop()
    {
        auto manager = makeManager();
        manager->setRecordingMode(RecordingMode::meetingTranscription);
        manager->startRecording();
        advance(0.6);
        QCOMPARE(m_panel.meetingFlags, QList<bool>{true});
        QCOMPARE(m_router.meetingModes, QList<bool>{true});
        m_decoders.last()->say({QStringLiteral("minutes")});
        const QString last = manager->recordingService().audioFileURL();
        manager->stopRecording();
        advance(2.0);
        // The two differ after a stop: the recording mode is cleared, while the meeting flag
        // stays, because the meeting's last segment is handled after the recording has ended.
        QVERIFY(manager->isInMeetingMode());
        QCOMPARE(manager->recordingMode(), std::nullopt);
        // The meeting's last file goes last into the line of its segments, and the end of the recording
        // follows it there, so whoever waits for the meeting's last words knows when they are in.
        QCOMPARE(m_segments.size(), 1);
        QCOMPARE(localPath(m_segments.first()), last);
        QVERIFY(m_segments.first().value(QStringLiteral("timestamp")).toDateTime().isValid());
        QCOMPARE(m_recordingEnds, QList<int>{1});
    }

    void modeChangeWhileSignedOutIsRefused()
    {
        auto manager = makeManager();
        m_signIn.signedIn = false;
        manager->setRecordingMode(RecordingMode::meetingTranscription);
        advance(0.1);
        QVERIFY(!manager->isInMeetingMode());
        QCOMPARE(logCount(QStringLiteral("User is not authenticated. Cannot set recording mode.")), 1);
    }

    void healthCheckEveryFiveMinutes()
    {
        auto manager = makeManager();
        m_provider->microphone = 2;
        // The check runs every 300 s from the manager's creation. At 299 s the flag still shows
        // the old permission and at 300 s the new one.
        advance(299);
        QVERIFY(manager->microphonePermissionGranted());
        advance(1.0);
        QVERIFY(!manager->microphonePermissionGranted());

        m_provider->microphone = 3;
        startAndSettle(*manager);
        // The stream dies without a configuration change; the next check brings it back.
        manager->audioEngineService().stopEngine();
        // Refused again while the recording runs. The flag was false after the check at 300 s and
        // was raised by the start, so finding it true at the end shows that the check at 600 s
        // left the permission alone.
        m_provider->microphone = 2;
        const double brokenAt = now();
        // Stops at 599.99 s, so the dead stream is seen to stay dead until the check is due; the
        // 0.02 s that follow cross the 600 s mark.
        advance(600 - brokenAt - 0.01);
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
        advance(0.02);
        QCOMPARE(logCount(QStringLiteral("Audio engine is not running. Reinitializing...")), 1);
        advance(0.6);
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::streaming);
        QVERIFY(manager->speechDetectionService().speechRecognizer()->isListening());
        // Permissions are not refreshed during a recording.
        QVERIFY(manager->microphonePermissionGranted());
        manager->stopRecording();
        advance(2.0);
    }

    void recoveryRetriesHalfOneAndTwoSecondsApart_data()
    {
        // Times are seconds after the grant. The set-up at 0.3 s fails, then the waits of 0.5, 1
        // and 2 s add up to 0.8, 1.8 and 3.8. With 3 failing starts the attempt at 0.8 s still
        // fails and the one at 1.8 s succeeds.
        QTest::addColumn<int>("failingStarts");
        QTest::addColumn<QList<double>>("attempts");
        QTest::addColumn<bool>("recovered");
        // Every engine built from the capture on fails, up to `failingStarts` of them.
        QTest::newRow("never starts") << 1000 << QList<double>{0.8, 1.8, 3.8} << false;
        QTest::newRow("second attempt works") << 3 << QList<double>{0.8, 1.8} << true;
    }

    void recoveryRetriesHalfOneAndTwoSecondsApart()
    {
        QFETCH(int, failingStarts);
        QFETCH(QList<double>, attempts);
        QFETCH(bool, recovered);
        auto manager = makeManager();
        QSignalSpy failed(manager.get(), &AudioManager::recordingFailed);
        m_mic.failingStarts = failingStarts;
        manager->startRecording();
        m_scheduler->runDue();
        // The expected times count from here, as runDue() has just delivered the grant and the
        // clock has not moved since.
        const double granted = now();
        advance(10);
        QList<double> seen;
        // Collects the times by attempt number, so an attempt made twice adds an extra entry and
        // breaks the comparison. Rounding to hundredths removes the small errors of summed delays,
        // since the lists are compared for equal values.
        for (int i = 1; i <= 3; ++i)
            for (double t : logTimes(QStringLiteral("Executing recovery attempt %1...").arg(i)))
                seen << std::round((t - granted) * 100) / 100;
        QCOMPARE(seen, attempts);
        // One retry run at a time: the engine's own retries stood aside.
        QCOMPARE(logCount(QStringLiteral("AudioEngineService: Recovery attempt 2")), 0);
        QCOMPARE(manager->isRecording(), recovered);
        QCOMPARE(failed.size(), recovered ? 0 : 1);
        if (recovered) {
            QCOMPARE(logCount(QStringLiteral("Audio recovery was successful!")), 1);
            QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::streaming);
            QVERIFY(manager->speechDetectionService().speechRecognizer()->isListening());
            manager->stopRecording();
            advance(2.0);
        } else {
            QCOMPARE(logCount(QStringLiteral("Audio recovery failed after all attempts.")), 1);
            QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
            QVERIFY(!manager->recordingService().isRecording());
        }
        // Longer than the 30 s delay of the idle clean-up. No file may be left in either row,
        // because nothing was said: the recovered recording has nothing to hand on and the failed
        // one must clear up after itself.
        advance(40);
        QVERIFY(recordingFiles().isEmpty());
    }

    void removedDeviceRestartsTheRecordingAndDiscardsItsFile()
    {
        auto manager = makeManager();
        startAndSettle(*manager);
        m_decoders.last()->say({QStringLiteral("hello")});
        const QString discarded = manager->recordingService().audioFileURL();
        // An empty list is a removed device, noticed at the next poll.
        m_devices = QStringList{};
        advance(AudioDeviceMonitor::pollInterval);
        const QList<double> changes = logTimes(QStringLiteral("🎧 Audio route change detected"));
        QCOMPARE(changes.size(), 1);
        QVERIFY(manager->isConfigurationPending());
        // A second change during the restart is ignored.
        m_devices = QStringList{QStringLiteral("usb"), QStringLiteral("usb")};
        // The recorder needs 0.8 s to finish its file. The test stops 0.01 s before that moment
        // and 0.01 s after it, to show that recording stays on until the recorder reports back and
        // that the file is then deleted although a word was heard.
        const double callback = changes.first() + 0.8;
        advance(callback - now() - 0.01);
        QVERIFY(manager->isRecording());
        advance(0.02); // the recorder's callback, 0.8 s after the change
        QVERIFY(!manager->isRecording());
        QVERIFY(!QFile::exists(discarded));
        advance(3.0);
        QCOMPARE(logTimes(QStringLiteral("🎧 Audio route change detected")).size(), 2);
        // Two route changes but only one restart: the first start and one more. The second begins
        // 1.5 s after the recorder's callback, which is 2.3 s after the change.
        QCOMPARE(logTimes(QStringLiteral("🎙️ Starting recording in streaming mode")).size(), 2);
        QCOMPARE(std::round((logTimes(QStringLiteral("🎙️ Starting recording in streaming mode")).last() -
                             callback) *
                            100) /
                     100,
                 1.5);
        QVERIFY(manager->isRecording());
        QVERIFY(!manager->isConfigurationPending());
        QVERIFY(m_segments.isEmpty());
        QCOMPARE(recordingFiles().size(), 1);
        manager->stopRecording();
        advance(2.0);
    }

    void brokenStreamHandsOnWhatItHeardAndTheRecordingGoesOn_data()
    {
        QTest::addColumn<bool>("heard");
        QTest::newRow("words heard") << true;
        QTest::newRow("nothing heard") << false;
    }

    void brokenStreamHandsOnWhatItHeardAndTheRecordingGoesOn()
    {
        QFETCH(bool, heard);
        auto manager = makeManager();
        startAndSettle(*manager);
        if (heard)
            m_decoders.last()->say({QStringLiteral("hello")});
        advance(0.5);
        const QString first = manager->recordingService().audioFileURL();
        // Breaks the stream with the device list unchanged, so this restart comes from the capture
        // error and not from the monitor. Unlike a removed device, it hands on the file when words
        // were heard and deletes it when none were.
        m_mic.sources.last()->breakStream(
            Error{QStringLiteral("QtCaptureSource"), 1, QStringLiteral("delivered no sound")});
        advance(3.0);
        QCOMPARE(logCount(QStringLiteral("🎙️ Restarting recording after device change...")), 1);
        QVERIFY(manager->isRecording());
        QVERIFY(!manager->isConfigurationPending());
        // The restart is part of the same recording, so no end may be announced yet. The single
        // end follows the stop, with one segment before it when words were heard and none
        // otherwise.
        QVERIFY(m_recordingEnds.isEmpty());
        QCOMPARE(m_segments.size(), heard ? 1 : 0);
        QCOMPARE(QFile::exists(first), heard);
        if (heard)
            QCOMPARE(localPath(m_segments.first()), first);
        manager->stopRecording();
        advance(2.0);
        QCOMPARE(m_recordingEnds, QList<int>{int(heard)});
    }

    // Talvo quits, or the person stops the dictation, while its microphone is gone and being opened again:
    // the dictation ends there (nothing new starts while Talvo quits, and a stopped dictation's restart
    // would open the microphone for nobody). What was heard before the device went is handed on, and the
    // recording's end follows it, so that the quit knows when its last words are in.
    void aDictationEndedWhileItsMicrophoneIsReopenedStaysEnded_data()
    {
        // Seconds between the break and the end of the dictation. A restart starts recording again
        // 2.3 s after the change, so these values fall at different steps before it, and the start
        // count of 1 checked after the wait confirms that it has not happened yet.
        QTest::addColumn<double>("endAfterBreak");
        QTest::addColumn<bool>("quit");
        QTest::newRow("quit at once") << 0.0 << true;
        QTest::newRow("quit as the old stream's file is handed on") << 0.85 << true;
        QTest::newRow("quit as the old stream is closed") << 1.4 << true;
        QTest::newRow("quit as the recording is about to start again") << 2.0 << true;
        QTest::newRow("stop as the old stream's file is handed on") << 0.85 << false;
        QTest::newRow("stop as the recording is about to start again") << 2.0 << false;
    }
    void aDictationEndedWhileItsMicrophoneIsReopenedStaysEnded()
    {
        QFETCH(double, endAfterBreak);
        QFETCH(bool, quit);
        auto manager = makeManager();
        QSignalSpy ending(manager.get(), &AudioManager::recordingEnding);
        startAndSettle(*manager);
        m_decoders.last()->say({QStringLiteral("hello")});
        advance(0.5);
        const QString heard = manager->recordingService().audioFileURL();
        m_mic.sources.last()->breakStream(
            Error{QStringLiteral("QtCaptureSource"), 1, QStringLiteral("the device went")});
        advance(endAfterBreak);
        QCOMPARE(logCount(QStringLiteral("🎙️ Starting recording in streaming mode")), 1);
        if (quit) {
            // What the quit does first.
            manager->refuseNewRecordings();
            if ((manager->isRecording() && !manager->isStoppingRecording()) ||
                manager->isAudioSetupInProgress())
                manager->stopRecording();
        } else {
            // Called without asking whether a recording runs, as the stop has to reach a restart
            // that is still waiting.
            manager->stopRecording();
        }
        advance(5.0);
        QCOMPARE(logCount(QStringLiteral("🎙️ Starting recording in streaming mode")), 1);
        QVERIFY(!manager->isRecording());
        QVERIFY(!manager->isConfigurationPending());
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
        QVERIFY(announced(heard));
        // The ending is signalled once, even where the restart had already stopped the old
        // recording before the quit or the stop arrived.
        QCOMPARE(ending.size(), 1);
        // Its end after the one segment it handed on.
        QCOMPARE(m_recordingEnds, QList<int>{1});
    }

    void deviceChangeWhileIdleLeavesTheMicrophoneClosed()
    {
        auto manager = makeManager();
        m_devices = QStringList{QStringLiteral("usb"), QStringLiteral("usb")};
        advance(AudioDeviceMonitor::pollInterval);
        // The change is processed even when idle, so the pending flag rises and falls again. The
        // checks that follow show that this opens no stream and starts no recording.
        QVERIFY(manager->isConfigurationPending());
        advance(2.0);
        QVERIFY(!manager->isConfigurationPending());
        QVERIFY(!manager->isRecording());
        QCOMPARE(m_mic.built, 0);
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
        QCOMPARE(logCount(QStringLiteral("🎙️ Starting recording in streaming mode")), 0);
    }

    // A recording started while the microphone is reopened after a device change keeps hearing: the restart
    // does not close the stream the recording opened on the new configuration.
    void aRecordingStartedDuringADeviceChangeKeepsItsMicrophone_data()
    {
        QTest::addColumn<double>("startAfterChange");
        QTest::newRow("at once") << 0.0;
        QTest::newRow("as the restart closes the old stream") << 0.6;
    }
    void aRecordingStartedDuringADeviceChangeKeepsItsMicrophone()
    {
        QFETCH(double, startAfterChange);
        auto manager = makeManager();
        m_devices = QStringList{QStringLiteral("usb"), QStringLiteral("usb")};
        // Polled directly, not by advancing to the next interval, so that startAfterChange counts
        // from the change itself.
        m_monitor->poll();
        QVERIFY(manager->isConfigurationPending());
        advance(startAfterChange);
        manager->setRecordingMode(RecordingMode::transcriptionOnly);
        manager->startRecording();
        advance(3.0);
        QVERIFY(!manager->isConfigurationPending());
        QVERIFY(manager->isRecording());
        QVERIFY(manager->recordingService().isRecording());
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::streaming);
        QVERIFY(manager->audioEngineService().isEngineRunning());
        // Feeding a word and stopping at once tests that the new recording is really heard: the
        // word has to come out as its one segment.
        m_decoders.last()->say({QStringLiteral("hello")});
        manager->stopRecording();
        advance(2.0);
        QCOMPARE(m_recordingEnds.size(), 1);
        QCOMPARE(m_segments.size(), 1);
    }

    void secondSetupWithinItsDelayIsSkipped()
    {
        auto manager = makeManager();
        startAndSettle(*manager);
        manager->setupAudioEngine();
        // Falls within the 0.3 s delay of the first set-up, so the second call is skipped. At 0.4
        // s the set-up is done, which shows that the skipped call did not begin the wait anew;
        // that would have lasted until 0.5 s.
        advance(0.2);
        manager->setupAudioEngine();
        QCOMPARE(logCount(QStringLiteral("Setup already in progress, skipping...")), 1);
        advance(0.2);
        QVERIFY(!manager->isConfigurationPending());
        manager->stopRecording();
        advance(2.0);
    }

    void startDuringTheStopTailIsNotUndone_data()
    {
        // The recorder finishes about 0.8 s after the stop and the stop's last step comes at 0.9
        // s. So 0.4 s falls while the file is still being written, and 0.85 s between the two.
        QTest::addColumn<double>("startAfterStop");
        QTest::newRow("while the recorder finishes") << 0.4;
        QTest::newRow("in the engine's last 0.1 s") << 0.85;
    }

    void startDuringTheStopTailIsNotUndone()
    {
        QFETCH(double, startAfterStop);
        auto manager = makeManager();
        startAndSettle(*manager);
        m_decoders.last()->say({QStringLiteral("one")});
        const QString first = manager->recordingService().audioFileURL();
        manager->stopRecording();
        advance(startAfterStop);
        manager->setRecordingMode(RecordingMode::transcriptionOnly);
        manager->startRecording();
        // Goes well past the first stop's remaining steps. If one of them still ran against the
        // new recording, it would clear the mode and the start time or close the engine, which the
        // checks below would show.
        advance(3.0);
        QVERIFY(manager->isRecording());
        QVERIFY(!manager->isStoppingRecording());
        QCOMPARE(manager->recordingMode(), std::optional(RecordingMode::transcriptionOnly));
        QVERIFY(manager->recordingStartTime().isValid());
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::streaming);
        QVERIFY(manager->recordingService().isRecording());
        // The first recording's last phrase still went to transcription.
        QVERIFY(announced(first));
        manager->stopRecording();
        advance(2.0);
        QVERIFY(!manager->isRecording());
    }

    void stopDuringSetupEndsIt_data()
    {
        QTest::addColumn<bool>("panelShown");
        QTest::newRow("before the panel shows") << false;
        QTest::newRow("before capture begins") << true;
    }

    void stopDuringSetupEndsIt()
    {
        QFETCH(bool, panelShown);
        auto manager = makeManager();
        manager->setRecordingMode(RecordingMode::transcriptionOnly);
        manager->startRecording();
        // runDue() delivers the grant and shows the panel without moving the clock, so the stop
        // comes before capture begins at 0.05 s. Without it the stop arrives while the permission
        // answer is still waiting.
        if (panelShown)
            m_scheduler->runDue();
        manager->stopRecording();
        advance(3.0);
        QVERIFY(!manager->isAudioSetupInProgress());
        QVERIFY(!manager->isRecording());
        QVERIFY(!manager->isStoppingRecording());
        QVERIFY(!manager->recordingService().isRecording());
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
        QCOMPARE(m_panel.calls.last(), QStringLiteral("hide"));

        // The next start is taken.
        manager->setRecordingMode(RecordingMode::transcriptionOnly);
        manager->startRecording();
        advance(1.0);
        // A set-up flag left over from the abandoned start would make this start be refused as
        // already in progress. The reset count of 2 shows that both starts were taken.
        QCOMPARE(logCount(QStringLiteral("Recording is already in progress.")), 0);
        QVERIFY(manager->isRecording());
        QVERIFY(manager->recordingService().isRecording());
        QCOMPARE(logCount(QStringLiteral("🎤 Reset text insertion state for new recording session")), 2);
        manager->stopRecording();
        advance(2.0);
    }

    void stopReachesIdleThroughADeviceChangeOrReset_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("device change") << false;
        QTest::newRow("reset") << true;
    }

    void stopReachesIdleThroughADeviceChangeOrReset()
    {
        QFETCH(bool, reset);
        auto manager = makeManager();
        startAndSettle(*manager);
        manager->stopRecording();
        // The recorder's last write ends at about 0.8 s; the stop's last step follows 0.1 s later.
        advance(0.85);
        QVERIFY(manager->isStoppingRecording());
        // Either event arrives in the last 0.1 s of the stop, when only its final step is left.
        // Both deal with the engine themselves, and the stop must still clear its flag and mode
        // and schedule the idle clean-up.
        if (reset) {
            manager->resetAudioComponents();
        } else {
            m_devices = QStringList{QStringLiteral("usb"), QStringLiteral("usb")};
            m_monitor->poll();
        }
        advance(3.0);
        QVERIFY(!manager->isStoppingRecording());
        QVERIFY(!manager->isRecording());
        QCOMPARE(manager->recordingMode(), std::nullopt);
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
        QVERIFY(manager->audioCleanupService().hasPendingCleanup());
    }

    void resetStopsTheRecorderAndDetection()
    {
        auto manager = makeManager();
        QSignalSpy failed(manager.get(), &AudioManager::recordingFailed);
        startAndSettle(*manager);
        m_decoders.last()->say({QStringLiteral("hello")});
        const QString last = manager->recordingService().audioFileURL();
        manager->resetAudioComponents();
        // Recording and listening end within the call, while the recorder may take its time to
        // finish the file. That is why the recorder and the announced segment are checked only
        // after 1 s.
        QVERIFY(!manager->isRecording());
        QVERIFY(!manager->speechDetectionService().speechRecognizer()->isListening());
        advance(1.0);
        QVERIFY(!manager->recordingService().isRecording());
        QVERIFY(announced(last));
        // A reset during a recording counts as a failure for the user, reported once, even though
        // the words heard so far are still handed on.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(audioErrorOf(failed.first().first().value<Error>()), AudioError::microphoneStopped);
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
    }

    void recorderThatCannotStartIsReported()
    {
        // A regular file where the private folder should be: no recording file can be created.
        const QString scratch = TestServices::scratchDir(QStringLiteral("audiomanager-blocked"));
        QFile blocker(scratch + QStringLiteral("/run"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // No folder can be made beneath a regular file. The roots are changed before the manager
        // is built, and init() sets them afresh for the next test.
        AppPaths::setRoots({scratch, scratch, scratch + QStringLiteral("/run/talvo")});
        auto manager = makeManager();
        QSignalSpy failed(manager.get(), &AudioManager::recordingFailed);
        manager->startRecording();
        advance(1.0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(audioErrorOf(failed.first().first().value<Error>()), AudioError::noRecordingFolder);
        QVERIFY(!manager->isRecording());
        QVERIFY(!manager->isAudioSetupInProgress());
        QCOMPARE(m_panel.calls.last(), QStringLiteral("hide"));
        QCOMPARE(manager->audioEngineService().engineState(), AudioEngineState::inactive);
        // A failed recorder has to take the rest down with it: the panel, the engine and detection
        // are all checked, since each was started or may have been started before the file failed.
        QVERIFY(!manager->speechDetectionService().speechRecognizer()->isListening());
    }

    void secondCoordinatorNeverTakesTheFirstOnesSpeech()
    {
        auto dictation = makeManager();
        startAndSettle(*dictation);
        // Kept by pointer because the next manager adds a decoder of its own, after which last()
        // no longer means this one.
        FakeSpeechDecoder* dictationDecoder = m_decoders.last();
        auto wizard = makeManager();
        QVERIFY(m_decoders.last() != dictationDecoder);
        dictationDecoder->say({QStringLiteral("hello")});
        QVERIFY(dictation->isSpeechDetected());
        QVERIFY(!wizard->isSpeechDetected());
        // 1.5 s of silence end the phrase and 0.1 s more announce its file, so 1.6 s is just
        // enough for one segment.
        advance(1.6);
        QCOMPARE(m_segments.size(), 1);
        // Destroying the second manager must not disturb the first one's detection, which the next
        // word and its segment show.
        wizard.reset();
        dictationDecoder->say({QStringLiteral("again")});
        advance(1.6);
        QCOMPARE(m_segments.size(), 2);
        dictation->stopRecording();
        advance(2.0);
    }
};

// Runs the private slots above with a QCoreApplication, so no display is needed. The moc file has
// to be included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(AudioManagerTest)
#include "tst_audiomanager.moc"
