/*
 * Coordinates one microphone recording at a time, from the request to the final file, across
 * services for the engine, speech detection, recording, segmentation, recovery and permissions. A
 * start passes its refusals, then goes through permission, engine set-up and capture in separate
 * scheduler steps. A stop, reset or device change ends detection first, then the recorder, whose
 * callback passes the file on. Many waiting steps compare a copy of m_sessionId or m_startCount
 * with the current value to learn whether they are still wanted. m_isConfigurationPending keeps an
 * engine set-up and a device change from overlapping.
 */
#include "dictation/AudioManager.h"

#include "audio/AudioDeviceMonitor.h"
#include "audio/QtCaptureSource.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioCleanupService.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioError.h"
#include "dictation/AudioHealthService.h"
#include "dictation/AudioNotificationService.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/AudioRecoveryService.h"
#include "dictation/AudioSegmentationService.h"
#include "dictation/AudioSessionService.h"
#include "dictation/AudioSpeechDetectionService.h"
#include "dictation/RecordingGate.h"
#include "dictation/RecordingPanel.h"
#include "dictation/SegmentTranscriber.h"
#include "dictation/SignInState.h"
#include "dictation/TextInsertionSession.h"
#include "dictation/TranscriptRouter.h"
#include "log/Log.h"
#include "permissions/AudioPermissionService.h"
#include "permissions/PermissionManager.h"
#include "scheduler/Scheduler.h"

#include <QFile>

TALVO_LOGGING_CATEGORY(lcAudioManager, "AudioManager");

namespace {

void say(const QString& line)
{
    Log::console(lcAudioManager(), line);
}

// Keeps the manager's `flag` equal to the service's flag of the same meaning, from now on, telling of each
// change with the manager's own signal.
template <typename Service>
void mirrorFlag(AudioManager* manager, bool& flag, void (AudioManager::*changed)(bool), Service* service,
                bool (Service::*read)() const, void (Service::*serviceChanged)(bool))
{
    // The flag is captured by reference, so it must live as long as the manager, as its members
    // do. The connection below has the manager as its context and ends with it.
    const auto mirror = [manager, &flag, changed](bool value) {
        if (flag == value)
            return;
        flag = value;
        Q_EMIT(manager->*changed)(value);
    };
    // The first value is taken by hand, since the signal tells only of later changes.
    mirror((service->*read)());
    QObject::connect(service, serviceChanged, manager, mirror);
}

} // namespace

AudioManager::AudioManager(PermissionManager& permissions, AudioDeviceMonitor& deviceMonitor,
                           AudioManagerServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Defaults and capture factory may be left empty in the services; the shared defaults and a
    // QtCaptureSource then take their place.
    m_defaults = m_services.defaults ? m_services.defaults : &UserDefaults::shared();
    CaptureSourceFactory captureFactory = m_services.captureFactory;
    if (!captureFactory)
        captureFactory = [] {
            return std::make_unique<QtCaptureSource>();
        };

    // The engine has to exist first: recorder, clean-up and recovery are constructed with it, and
    // segmentation in turn with the recorder.
    m_engine = std::make_unique<AudioEngineService>(captureFactory, &deviceMonitor);
    m_detection = std::make_unique<AudioSpeechDetectionService>(m_services.decoderFactory, m_services.router);
    m_session = std::make_unique<AudioSessionService>(&deviceMonitor);
    m_permission = std::make_unique<AudioPermissionService>(
        permissions, m_services.readPermissionsLater ? AudioPermissionService::FirstRead::onCheck
                                                     : AudioPermissionService::FirstRead::atOnce);
    m_health = std::make_unique<AudioHealthService>(300.0);
    m_health->startMonitoring();
    m_notification = std::make_unique<AudioNotificationService>(m_services.speechModel, *m_defaults);
    m_recorder = std::make_unique<AudioRecordingService>(*m_engine);
    m_cleanup = std::make_unique<AudioCleanupService>(m_engine.get(), 30.0);
    m_segmentation =
        std::make_unique<AudioSegmentationService>(*m_recorder, m_services.transcriber, m_services.router);
    m_segmentation->setAnnouncer(this);
    m_recovery = std::make_unique<AudioRecoveryService>(*m_engine);

    setStreamingMode(true);
    m_isInitialized = true;

    setupSpeechDetectionBindings();
    setupNotificationBindings();
    m_defaults->set(DefaultsKeys::streamingModeEnabled, true);
    setupPermissionAndHealthBindings();
    setupRecoveryCallbacks();
}

AudioManager::~AudioManager()
{
    // Set before anything is stopped, so a recorder callback arriving from here on deletes its
    // file and touches nothing else.
    m_tearingDown = true;
    if (m_services.panel)
        m_services.panel->cleanup();
    m_health->stopMonitoring();
    m_cleanup->cancelCleanup();
    m_detection->stopDetection();
    // Unfinished recordings have no receiver any more: the recorder deletes their files.
    m_recorder.reset();
    m_engine->stopEngine();
    m_recovery->setRecoveryInProgress(false);
    say(QStringLiteral("🛑 Audio engine recovery cancelled"));
}

bool AudioManager::isSignedIn() const
{
    return m_services.signIn && m_services.signIn->isAuthenticated();
}

// --- bindings ---------------------------------------------------------------------------------------------

void AudioManager::setupSpeechDetectionBindings()
{
    connect(m_detection.get(), &AudioSpeechDetectionService::isSpeechDetectedChanged, this,
            &AudioManager::setIsSpeechDetected);
    // Marks the segment being recorded as holding speech. While a stop is finishing the mark stays
    // clear, because stopRecording has already read it.
    m_detection->onSpeechDetected = [this] {
        if (m_isStoppingRecording) {
            say(QStringLiteral("🚫 Speech detected while stopping recording - ignoring"));
            return;
        }
        m_speechSinceCut = true;
    };
    m_detection->onSilenceDetected = [this](double unheardSeconds) {
        handleSilence(unheardSeconds);
    };
}

void AudioManager::setupNotificationBindings()
{
    mirrorFlag(this, m_whisperModelIsReady, &AudioManager::whisperModelIsReadyChanged, m_notification.get(),
               &AudioNotificationService::whisperModelIsReady,
               &AudioNotificationService::whisperModelIsReadyChanged);
    mirrorFlag(this, m_useLocalWhisperModel, &AudioManager::useLocalWhisperModelChanged, m_notification.get(),
               &AudioNotificationService::useLocalWhisperModel,
               &AudioNotificationService::useLocalWhisperModelChanged);
}

void AudioManager::setupPermissionAndHealthBindings()
{
    m_session->onRouteChange = [this] {
        handleDeviceChange(RestartCause::deviceChange);
    };
    // Told before the engine reports the broken stream as a configuration change, so the restart keeps the
    // file and the route change that follows finds it pending.
    connect(m_engine.get(), &AudioEngineService::streamFailed, this,
            [this] { handleDeviceChange(RestartCause::brokenStream); });

    mirrorFlag(this, m_microphonePermissionGranted, &AudioManager::microphonePermissionGrantedChanged,
               m_permission.get(), &AudioPermissionService::microphonePermissionGranted,
               &AudioPermissionService::microphonePermissionGrantedChanged);
    mirrorFlag(this, m_accessibilityPermissionGranted, &AudioManager::accessibilityPermissionGrantedChanged,
               m_permission.get(), &AudioPermissionService::accessibilityPermissionGranted,
               &AudioPermissionService::accessibilityPermissionGrantedChanged);

    m_health->checkPermissions = [this] {
        refreshPermissions();
    };
    m_health->checkAudioEngineState = [this] {
        if (m_isRecording && m_engine->engineState() == AudioEngineState::inactive) {
            say(QStringLiteral("Audio engine is not running. Reinitializing..."));
            // The set-up stops the old stream and leaves the rest to a delayed step. If
            // startEngine has a stream running by then, that step keeps it instead of opening
            // another.
            setupAudioEngine();
            m_engine->startEngine();
        }
    };
}

void AudioManager::refreshPermissions()
{
    // Permissions are read again only between recordings, also when the health timer asks.
    if (!m_isRecording)
        m_permission->checkPermissions();
}

void AudioManager::setupRecoveryCallbacks()
{
    m_recovery->onRecoveryStarted = [] {
        say(QStringLiteral("Audio recovery process has started..."));
    };
    // Detection listens to one stream object, so after a recovery it has to be attached again to
    // the stream the engine holds now. Without a recording the engine is not marked as streaming.
    m_recovery->onRecoverySucceeded = [this] {
        say(QStringLiteral("Audio recovery was successful!"));
        if (m_isRecording) {
            m_engine->setStreaming();
            if (CaptureSource* engine = m_engine->audioEngine())
                m_detection->startDetection(engine);
        }
    };
    // No further attempt follows: the reset ends a running recording, still passes on its file and
    // reports microphoneStopped.
    m_recovery->onRecoveryFailed = [this] {
        say(QStringLiteral("Audio recovery failed after all attempts."));
        resetAudioComponents();
    };
}

// --- streaming mode ---------------------------------------------------------------------------------------

void AudioManager::setStreamingMode(bool streaming)
{
    // The signal marks a change only, while the call below runs each time, so held text is passed
    // on even if the mode was already set.
    if (m_isStreamingMode != streaming) {
        m_isStreamingMode = streaming;
        Q_EMIT isStreamingModeChanged(streaming);
    }
    enableStreamingMode();
}

void AudioManager::enableStreamingMode()
{
    say(QStringLiteral("🎙️ Mode is always streaming"));
    if (m_services.transcriber) {
        // Text the transcriber has held back goes to the router before it is cleared, so it is
        // neither lost in between nor delivered again by a later call.
        const QString held = m_services.transcriber->accumulatedText();
        if (!held.isEmpty()) {
            if (m_services.router)
                m_services.router->processAccumulatedText(held);
            m_services.transcriber->clearAccumulatedText();
        }
    }
    if (m_isRecording) {
        m_engine->setStreaming();
        if (CaptureSource* engine = m_engine->audioEngine())
            m_detection->startDetection(engine);
    }
}

// --- start ------------------------------------------------------------------------------------------------

void AudioManager::refuseNewRecordings()
{
    m_refusingNewRecordings = true;
    // A recording waiting for its microphone to open again would start again in the middle of the quit.
    endInsteadOfRestart();
}

void AudioManager::startRecording()
{
    beginRecording(std::nullopt);
}

// Starts a new recording, or goes on with the one in `continued` after a device change. A
// continued recording passes the refusal made for a quit and keeps its id and meeting flag. The
// refusals return before m_sessionId moves, so the waiting steps of a recording already running
// stay valid.
void AudioManager::beginRecording(const std::optional<RecordingOrigin>& continued)
{
    if (m_refusingNewRecordings && !continued) {
        say(QStringLiteral("No recording starts while Talvo quits"));
        Q_EMIT newRecordingRefused();
        return;
    }
    m_cleanup->cancelCleanup();
    if (!isSignedIn()) {
        say(QStringLiteral("User is not authenticated. Showing sign-in prompt."));
        if (m_services.panel)
            m_services.panel->showSignInPrompt(this);
        return;
    }
    // m_isRecording turns true only a scheduler turn after the start. The set-up flag covers that
    // gap; without it a second call in the same turn would start twice.
    if (m_isRecording || m_isAudioSetupInProgress) {
        say(QStringLiteral("Recording is already in progress."));
        return;
    }
    // Speech that cannot become text is not recorded; the gate has told the user why.
    if (m_services.gate && !m_services.gate->mayStartRecording()) {
        say(QStringLiteral("Dictation cannot start: speech cannot be transcribed."));
        return;
    }
    // A stop still finishing must not undo this start: its remaining steps stand down.
    const quint64 session = ++m_sessionId;
    // Counts starts alone, whereas m_sessionId also moves on stops, failures, resets and device
    // changes. A finishing stop uses it to tell a new start from those.
    ++m_startCount;
    // What is recorded from now on belongs to this recording, whatever mode is asked for later.
    if (continued) {
        m_recording = *continued;
    } else {
        // The requested mode wins over the published one because setRecordingMode publishes a turn
        // later: asking for a meeting and starting at once still gives a meeting. With neither
        // set, it is transcriptionOnly.
        const RecordingMode mode =
            m_requestedMode.value_or(m_recordingMode.value_or(RecordingMode::transcriptionOnly));
        m_recording = {++m_lastRecordingId, mode == RecordingMode::meetingTranscription};
    }
    setIsStoppingRecording(false);
    say(QStringLiteral("🎙️ Starting recording in streaming mode"));
    if (m_services.textInsertion) {
        m_services.textInsertion->resetAllState();
        m_services.textInsertion->setIsNewRecordingSession(true);
        m_services.textInsertion->recordingBegins(m_recording, continued.has_value());
        say(QStringLiteral("🎤 Reset text insertion state for new recording session"));
    }
    setIsAudioSetupInProgress(true);

    // A stop before this turn moves m_sessionId, say from 7 to 8; the step still holds 7 and
    // neither sets the recording flag nor shows the HUD.
    Scheduler::shared().after(0, this, [this, session] {
        if (session != m_sessionId)
            return;
        if (!m_isStreamingMode)
            setStreamingMode(true);
        setIsRecording(true);
        if (m_services.panel)
            m_services.panel->showHUD(m_isInMeetingMode, this);
    });

    // The answer may come long after the request, when this start has been stopped or replaced, so
    // the session is compared here and again in each later step.
    m_permission->requestMicrophonePermission([this, session](bool granted) {
        if (m_tearingDown || session != m_sessionId)
            return;
        if (!granted) {
            say(QStringLiteral("Microphone access not granted."));
            // The origin is copied, so the end announced is that of the refused recording even if
            // m_recording has changed by the next turn. The failure goes out before the end, so
            // listeners know the reason when they hear it is over.
            Scheduler::shared().after(0, this, [this, recording = m_recording] {
                setIsRecording(false);
                setIsAudioSetupInProgress(false);
                if (m_services.panel)
                    m_services.panel->hideHUD();
                Q_EMIT recordingFailed(makeAudioError(AudioError::microphoneNotGranted));
                endWithoutFinalFile(recording);
            });
            return;
        }
        Scheduler::shared().after(0, this, [this, session] {
            if (session != m_sessionId)
                return;
            // Two clocks run from here: the engine opens after engineSetupDelay, capture begins
            // after captureDelay. So beginCapture must cope with an engine that is not there yet,
            // and the set-up step with one already running.
            setupAudioEngine();
            Scheduler::shared().after(captureDelay, this, [this, session] { beginCapture(session); });
        });
    });
}

void AudioManager::beginCapture(quint64 session)
{
    if (session != m_sessionId)
        return;
    m_engine->setStreaming();
    // With no stream yet, detection is not attached here; the last step of setupAudioEngine does
    // it once the engine is up and the recording still runs.
    if (CaptureSource* engine = m_engine->audioEngine())
        m_detection->startDetection(engine);
    setIsAudioSetupInProgress(false);
    // Cleared before the recorder starts, so speech noticed earlier is not credited to the first
    // segment.
    m_speechSinceCut = false;
    const Result<void> started = m_recorder->startRecording();
    if (!started) {
        failRecording(started.error());
        return;
    }
    setRecordingStartTime(m_recorder->recordingStartTime());
}

// Ends a start before its recording flag is set. Moving m_sessionId makes the HUD, permission and
// capture steps stand down. Capture has not begun, so the recorder is left alone and the end is
// announced without a file.
void AudioManager::cancelSetup()
{
    ++m_sessionId;
    m_detection->stopDetection();
    m_engine->stopEngine();
    setIsAudioSetupInProgress(false);
    setRecordingModeValue(std::nullopt);
    if (m_services.panel)
        m_services.panel->hideHUD();
    m_cleanup->scheduleCleanup();
    m_requestedMode.reset();
    endWithoutFinalFile(m_recording);
}

void AudioManager::endWithoutFinalFile(const RecordingOrigin& recording)
{
    Q_EMIT recordingEnding(recording);
    // No final file, but whoever waits for the end of this recording hears of it, after the segments it
    // handed over before (a restart after a device change goes on with a recording that has some).
    m_segmentation->announceRecordingEnd(std::nullopt, Scheduler::shared().now(), recording);
}

// Undoes a start whose recorder gave an error. The session moves first, so a set-up step still
// waiting does not open the microphone again after the engine has been stopped. The end follows
// the failure signal, as after a refused permission.
void AudioManager::failRecording(const Error& error)
{
    say(QStringLiteral("Recording could not start: ") + error.message);
    ++m_sessionId;
    m_detection->stopDetection();
    m_engine->stopEngine();
    setIsRecording(false);
    setIsAudioSetupInProgress(false);
    setRecordingStartTime(QDateTime());
    if (m_services.panel)
        m_services.panel->hideHUD();
    Q_EMIT recordingFailed(error);
    endWithoutFinalFile(m_recording);
}

// --- stop -------------------------------------------------------------------------------------------------

bool AudioManager::speechHeardSinceLastCut() const
{
    // Speech under way counts as well, even when a cut has just cleared the mark.
    return m_speechSinceCut || m_detection->isProcessingSpeech();
}

// Decides whether the last file is transcribed or deleted. Only false for both arguments gives
// false; speechHeard false with heldSound true still gives true.
bool AudioManager::shouldTranscribeFinal(bool speechHeard, bool heldSound)
{
    if (speechHeard)
        return true;
    // Speech detection judges only what it has heard by the stop: words still on their way from the
    // microphone, still waiting for the decoder, or said in the moment the recording goes on after the stop
    // are not among it. A file that holds sound is transcribed rather than deleted unheard.
    if (heldSound)
        say(QStringLiteral(
            "The final segment holds sound that speech detection had not heard; transcribing it"));
    return heldSound;
}

// Chooses by state: a restart waiting after a device change is given up, a start not yet recording
// is cancelled, an idle manager does nothing, and a running recording takes the full stop. The
// waiting restart is tested first because m_isRecording may already be false then; the stop would
// return without effect and the recording would start again.
void AudioManager::stopRecording()
{
    // Stopping is always allowed, so a sign-out never leaves the microphone running; the audio of a
    // signed-out user is not sent anywhere.
    const bool signedIn = isSignedIn();
    if (!signedIn)
        say(QStringLiteral("User is not authenticated: stopping the recording without sending audio."));
    if (m_restartAfterDeviceChange) {
        endInsteadOfRestart();
        return;
    }
    if (!m_isRecording && m_isAudioSetupInProgress) {
        cancelSetup();
        return;
    }
    if (!m_isRecording)
        return;
    say(QStringLiteral("⏹️ Stopping recording and processing audio..."));
    ++m_sessionId;
    // Example: the stop holds 3. A device change moves m_sessionId but leaves the count at 3, so
    // the engine is still closed below; a new start makes it 4 and the closing step stands down.
    const quint64 starts = m_startCount;
    setIsStoppingRecording(true);
    Q_EMIT recordingEnding(m_recording);
    // Capture may not have begun yet: the set-up ends with the stop.
    setIsAudioSetupInProgress(false);
    // Read before detection stops, which forgets what it heard.
    const bool speechHeard = speechHeardSinceLastCut();
    m_speechSinceCut = false;

    Scheduler::shared().after(0, this, [this] {
        setIsRecording(false);
        if (m_services.panel)
            m_services.panel->hideHUD();
    });
    const QDateTime lastSpeech = m_detection->lastSpeechDetectedTime();
    // A new start may replace m_recording before the recorder calls back, so the file travels with
    // its own copy.
    const RecordingOrigin recording = m_recording;
    m_detection->stopDetection();
    m_recorder->stopRecording(true, [this, starts, signedIn, speechHeard, lastSpeech,
                                     recording](std::optional<QString> file, bool heldSound) {
        if (m_tearingDown) {
            if (file)
                QFile::remove(*file);
            return;
        }
        // Sign-in is judged as it was at the stop and comes first: the file of a signed-out user
        // is not even weighed for sound and goes straight to deletion.
        handleFinalFile(file, signedIn && shouldTranscribeFinal(speechHeard, heldSound), lastSpeech,
                        recording);
        m_segmentation->finishRecording(m_isStreamingMode, lastSpeech);
        // The mode and start time hold until this step. After a new start they are not cleared
        // here: beginRecording has dropped the stopping flag itself, and the engine and the
        // requested mode now serve the new recording.
        Scheduler::shared().after(engineStopDelay, this, [this, starts] {
            // Only a new recording takes over; a device change or reset
            // meanwhile does not leave this stop half done.
            if (starts != m_startCount)
                return;
            say(QStringLiteral("🔇 Stopping audio engine..."));
            m_engine->stopEngine();
            setIsStoppingRecording(false);
            m_requestedMode.reset();
            setRecordingModeValue(std::nullopt);
            setRecordingStartTime(QDateTime());
            m_cleanup->scheduleCleanup();
        });
    });
}

void AudioManager::handleFinalFile(const std::optional<QString>& file, bool transcribe,
                                   const QDateTime& lastSpeech, const RecordingOrigin& recording)
{
    // The last file joins the recording's segments in their queue, so its words land after theirs, however
    // slow the recogniser, and the end of the recording follows it there: whoever waits for the last words
    // knows when they are in.
    std::optional<QString> lastSegment;
    // A wanted file goes out as the last segment and an unwanted one is deleted. With no file, or
    // a deleted one, lastSegment stays empty and the end is announced alone.
    if (file && transcribe) {
        say(QStringLiteral("Transcribing the final segment"));
        lastSegment = file;
    } else if (file) {
        // Nobody takes this file: delete it rather than leave the user's voice behind.
        say(QStringLiteral("Final segment not transcribed; deleting it"));
        QFile::remove(*file);
    }
    // Sent in each case, because listeners wait for the end. If detection has no valid time of
    // last speech, the current time takes its place.
    m_segmentation->announceRecordingEnd(
        lastSegment, lastSpeech.isValid() ? lastSpeech : Scheduler::shared().now(), recording);
}

// --- silence ----------------------------------------------------------------------------------------------

void AudioManager::handleSilence(double unheardSeconds)
{
    // The mark is cleared only when segmentation answers true. On false the audio stays with the
    // current segment, and so must the knowledge that it holds speech.
    if (m_segmentation->handleSilence(m_isRecording, m_isStoppingRecording,
                                      m_detection->lastSpeechDetectedTime(), m_recording, unheardSeconds))
        m_speechSinceCut = false;
}

// --- mode -------------------------------------------------------------------------------------------------

void AudioManager::setRecordingMode(RecordingMode mode)
{
    if (!isSignedIn()) {
        say(QStringLiteral("User is not authenticated. Cannot set recording mode."));
        return;
    }
    m_requestedMode = mode;
    // The published mode, the recogniser and the router follow a turn later. A recording already
    // running keeps the meeting flag fixed in m_recording at its start.
    Scheduler::shared().after(0, this, [this, mode] {
        const bool meeting = mode == RecordingMode::meetingTranscription;
        setRecordingModeValue(mode);
        setIsInMeetingMode(meeting);
        m_detection->currentRecordingMode = mode;
        m_detection->speechRecognizer()->setRecordingMode(mode);
        if (m_services.router)
            m_services.router->setMeetingMode(meeting);
    });
}

// --- engine set-up and reset ------------------------------------------------------------------------------

void AudioManager::setupAudioEngine()
{
    say(QStringLiteral("AudioManager: Setting up audio engine - START"));
    // The set-up has two waits: the old stream stops now, the new one is built and started after
    // engineSetupDelay, and detection is attached detectionStartDelay later. A call during the
    // first wait, or during a device change, returns here.
    if (m_isConfigurationPending) {
        say(QStringLiteral("Setup already in progress, skipping..."));
        return;
    }
    m_isConfigurationPending = true;
    m_engine->stopEngine();
    const quint64 session = m_sessionId;
    Scheduler::shared().after(engineSetupDelay, this, [this, session] {
        // Each way out of this step has to clear m_isConfigurationPending, or later set-ups and
        // device changes would be turned away.
        if (session != m_sessionId || (!m_isRecording && !m_isAudioSetupInProgress)) {
            // The recording ended meanwhile: opening the microphone now would leave it open for nobody.
            m_isConfigurationPending = false;
            return;
        }
        // Capture began meanwhile on an engine of its own: the microphone stays open, so nothing said as the
        // recording starts falls between two streams, and speech detection goes on hearing it.
        const bool keep = m_engine->isEngineRunning();
        if (keep) {
            say(QStringLiteral("AudioManager: Keeping the running audio engine"));
        } else {
            m_engine->setupAudioEngine();
        }
        // `keep` is tested first, so a stream already running is not started a second time.
        if (keep || m_engine->startEngine()) {
            say(QStringLiteral("AudioManager: Audio engine setup complete"));
            Scheduler::shared().after(detectionStartDelay, this, [this] {
                // Only a running recording streams; an idle engine stays in standby for the clean-up.
                if (!m_isRecording)
                    return;
                // Asked for again rather than carried over the delay, since the stream may have
                // been replaced or released meanwhile.
                if (CaptureSource* engine = m_engine->audioEngine()) {
                    m_engine->setStreaming();
                    m_detection->startDetection(engine);
                    say(QStringLiteral("AudioManager: Speech recognition started"));
                } else {
                    say(QStringLiteral("AudioManager: Failed to get audio engine reference"));
                }
            });
        } else {
            say(QStringLiteral("AudioManager: Failed to start audio engine"));
            // The outcome comes back through the callbacks of setupRecoveryCallbacks: detection is
            // attached on success, the components are reset on failure.
            m_recovery->startRecovery();
        }
        m_isConfigurationPending = false;
    });
}

// Ends whatever is running once the microphone is given up. As in a stop, speech and its last time
// are read before detection stops, and the final file is judged by the same rule.
void AudioManager::resetAudioComponents()
{
    say(QStringLiteral("Resetting audio components"));
    ++m_sessionId;
    const bool signedIn = isSignedIn();
    const bool speechHeard = speechHeardSinceLastCut();
    m_speechSinceCut = false;
    const QDateTime lastSpeech = m_detection->lastSpeechDetectedTime();
    const RecordingOrigin recording = m_recording;
    m_detection->stopDetection();
    m_recorder->stopRecording(true, [this, signedIn, speechHeard, lastSpeech,
                                     recording](std::optional<QString> file, bool heldSound) {
        if (m_tearingDown) {
            if (file)
                QFile::remove(*file);
            return;
        }
        handleFinalFile(file, signedIn && shouldTranscribeFinal(speechHeard, heldSound), lastSpeech,
                        recording);
    });
    // The next start builds the engine again; an idle microphone stays closed.
    m_engine->stopEngine();
    // Read before the setters below clear both flags. With neither set, no failure and no ending
    // is signalled.
    const bool wasRecording = m_isRecording || m_isAudioSetupInProgress;
    setIsRecording(false);
    setIsAudioSetupInProgress(false);
    setRecordingStartTime(QDateTime());
    if (m_services.panel)
        m_services.panel->hideHUD();
    if (wasRecording) {
        Q_EMIT recordingFailed(makeAudioError(AudioError::microphoneStopped));
        // Its end follows the final file, which the recorder hands over above.
        Q_EMIT recordingEnding(recording);
    }
}

// --- device changes ---------------------------------------------------------------------------------------

void AudioManager::handleDeviceChange(RestartCause cause)
{
    // A change reported while another change or a set-up is under way is dropped, so the chain of
    // steps below does not run twice at once.
    if (m_isConfigurationPending)
        return;
    m_isConfigurationPending = true;
    const bool wasRecording = m_isRecording;
    const RecordingOrigin recording = m_recording;
    const quint64 session = ++m_sessionId;
    // Only a broken stream asks the recorder to keep its file; a plain device change passes false.
    const bool keepFile = cause == RestartCause::brokenStream;
    const bool speechHeard = speechHeardSinceLastCut();
    const QDateTime lastSpeech = m_detection->lastSpeechDetectedTime();
    m_speechSinceCut = false;
    m_detection->stopDetection();
    // Holding a value here is the promise to restart. Clearing it calls the restart off, which is
    // how a stop or a quit gets in.
    if (wasRecording)
        m_restartAfterDeviceChange = recording;
    // False until the recorder has called back. An end asked for before then must wait, or it
    // would overtake the segment still to come.
    m_deviceChangeHandedOn = false;
    m_recorder->stopRecording(keepFile, [this, wasRecording, session, recording, speechHeard,
                                         lastSpeech](std::optional<QString> file, bool heldSound) {
        if (m_tearingDown) {
            if (file)
                QFile::remove(*file);
            return;
        }
        keepBrokenStreamFile(file, heldSound, speechHeard, lastSpeech, recording);
        m_deviceChangeHandedOn = true;
        // endInsteadOfRestart left the end for this point, after the segment above. The exchange
        // clears the request, so it is announced once.
        if (std::exchange(m_endAfterHandOn, false))
            m_segmentation->announceRecordingEnd(std::nullopt, Scheduler::shared().now(), recording);
        // Counted in units of deviceRestartStep, the flags fall at 0, the engine stops at 1, the
        // pending flag falls at 2 and the recording starts again at 3. The flags must be down by
        // then, or beginRecording would refuse.
        Scheduler::shared().after(0, this, [this, wasRecording, session, recording] {
            if (session == m_sessionId) {
                setIsRecording(false);
                setIsAudioSetupInProgress(false);
                if (m_services.panel)
                    m_services.panel->hideHUD();
            }
            Scheduler::shared().after(deviceRestartStep, this, [this, wasRecording, recording, session] {
                // A recording begun since the change opened the microphone on the new configuration: closing
                // it would leave that recording deaf.
                const bool begunSince = session != m_sessionId && (m_isRecording || m_isAudioSetupInProgress);
                // A session that moved without a start, as after endInsteadOfRestart, has both
                // flags false, so the engine is still closed.
                if (!begunSince)
                    m_engine->stopEngine();
                Scheduler::shared().after(deviceRestartStep, this, [this, wasRecording, recording] {
                    // Compared by id, so a promise made for another recording does not revive this
                    // one. It is asked again after the last wait, because a stop can come in
                    // between.
                    const auto stillWanted = [this, recording] {
                        return m_restartAfterDeviceChange && m_restartAfterDeviceChange->id == recording.id;
                    };
                    if (wasRecording && stillWanted()) {
                        say(QStringLiteral("🎙️ Restarting recording after device change..."));
                        // The same recording goes on: a meeting keeps its words.
                        Scheduler::shared().after(deviceRestartStep, this, [this, recording, stillWanted] {
                            if (!stillWanted())
                                return;
                            // Emptied before the start, so that a stop from now on takes the
                            // ordinary path instead of giving up a restart.
                            m_restartAfterDeviceChange.reset();
                            beginRecording(recording);
                        });
                    }
                    // Falls one step before the restart, because setupAudioEngine skips its work
                    // while the flag is set. It falls without a restart too.
                    m_isConfigurationPending = false;
                });
            });
        });
    });
}

// Turns a waiting restart into the end of its recording, for a stop or a quit. The exchange
// empties the promise, so the steps in handleDeviceChange no longer restart; closing the old
// stream is left to them.
void AudioManager::endInsteadOfRestart()
{
    if (!m_restartAfterDeviceChange)
        return;
    const RecordingOrigin recording = *std::exchange(m_restartAfterDeviceChange, std::nullopt);
    say(QStringLiteral(
        "The recording ends as its microphone is being opened again; it does not start again"));
    ++m_sessionId;
    setIsRecording(false);
    setIsAudioSetupInProgress(false);
    setRecordingStartTime(QDateTime());
    setRecordingModeValue(std::nullopt);
    m_requestedMode.reset();
    if (m_services.panel)
        m_services.panel->hideHUD();
    Q_EMIT recordingEnding(recording);
    // After the segment the old stream hands on, if it has not yet.
    if (m_deviceChangeHandedOn)
        m_segmentation->announceRecordingEnd(std::nullopt, Scheduler::shared().now(), recording);
    else
        m_endAfterHandOn = true;
}

// Passes the file on as an ordinary segment, not the last one, because the recording is to go on.
// A file with neither speech nor sound is deleted here; otherwise segmentation receives it.
void AudioManager::keepBrokenStreamFile(const std::optional<QString>& file, bool heldSound, bool speechHeard,
                                        const QDateTime& lastSpeech, const RecordingOrigin& recording)
{
    if (!file)
        return;
    if (!speechHeard && !heldSound) {
        QFile::remove(*file);
        return;
    }
    say(QStringLiteral("Handing on what was recorded before the microphone stream broke"));
    m_segmentation->announceSegment(*file, lastSpeech.isValid() ? lastSpeech : Scheduler::shared().now(),
                                    recording);
}

// --- property setters -------------------------------------------------------------------------------------

void AudioManager::setIsRecording(bool value)
{
    // Here and in the setters below a value already held sends no signal, so the stop, failure and
    // reset paths can call them without checking first. The member changes before the signal, so a
    // slot that reads it back sees the new value.
    if (m_isRecording == value)
        return;
    m_isRecording = value;
    Q_EMIT isRecordingChanged(value);
}

void AudioManager::setRecordingModeValue(std::optional<RecordingMode> mode)
{
    // Two empty modes compare equal, so clearing twice is told once.
    if (m_recordingMode == mode)
        return;
    m_recordingMode = mode;
    Q_EMIT recordingModeChanged();
}

void AudioManager::setIsInMeetingMode(bool value)
{
    if (m_isInMeetingMode == value)
        return;
    m_isInMeetingMode = value;
    Q_EMIT isInMeetingModeChanged(value);
}

void AudioManager::setIsAudioSetupInProgress(bool value)
{
    if (m_isAudioSetupInProgress == value)
        return;
    m_isAudioSetupInProgress = value;
    Q_EMIT isAudioSetupInProgressChanged(value);
}

void AudioManager::setIsStoppingRecording(bool value)
{
    if (m_isStoppingRecording == value)
        return;
    m_isStoppingRecording = value;
    Q_EMIT isStoppingRecordingChanged(value);
}

void AudioManager::setIsSpeechDetected(bool value)
{
    if (m_isSpeechDetected == value)
        return;
    m_isSpeechDetected = value;
    Q_EMIT isSpeechDetectedChanged(value);
}

void AudioManager::setRecordingStartTime(const QDateTime& time)
{
    // Validity is compared as well, so going between a set and a cleared time counts as a change
    // whatever the comparison makes of an invalid time.
    if (m_recordingStartTime == time && m_recordingStartTime.isValid() == time.isValid())
        return;
    m_recordingStartTime = time;
    Q_EMIT recordingStartTimeChanged();
}
