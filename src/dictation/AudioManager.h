#pragma once

#include "Error.h"
#include "audio/CaptureSource.h"
#include "dictation/RecordingMode.h"
#include "dictation/RecordingOrigin.h"
#include "speech/SpeechDecoder.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

class AudioCleanupService;
class AudioDeviceMonitor;
class AudioEngineService;
class AudioHealthService;
class AudioNotificationService;
class AudioPermissionService;
class AudioRecordingService;
class AudioRecoveryService;
class AudioSegmentationService;
class AudioSessionService;
class AudioSpeechDetectionService;
class LocalSpeechModel;
class PermissionManager;
class RecordingGate;
class RecordingPanel;
class SegmentTranscriber;
class SignInState;
class TextInsertionSession;
class TranscriptRouter;
class UserDefaults;

// What the recording coordinator uses of the rest of the application. Absent neighbours are skipped;
// absent platform parts take the process's real ones.
struct AudioManagerServices
{
    SignInState* signIn = nullptr; // absent = nobody signed in
    RecordingPanel* panel = nullptr;
    SegmentTranscriber* transcriber = nullptr;
    TranscriptRouter* router = nullptr;
    TextInsertionSession* textInsertion = nullptr;
    LocalSpeechModel* speechModel = nullptr;
    RecordingGate* gate = nullptr;       // absent = every start may go ahead
    UserDefaults* defaults = nullptr;    // UserDefaults::shared()
    CaptureSourceFactory captureFactory; // the microphone through the sound module
    SpeechDecoderFactory decoderFactory; // PocketSphinx
    // The permissions are first read by refreshPermissions() rather than at construction, so that a start
    // does not load the sound system for them.
    bool readPermissionsLater = false;
};

// The single entry for starting and stopping a dictation or meeting recording. It owns the audio services,
// runs the start and stop sequences across them with fixed delays, mirrors their state into its properties
// and reacts to device changes, health checks and engine recovery. Everything runs on the main thread.
class AudioManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(std::optional<RecordingMode> recordingMode READ recordingMode NOTIFY recordingModeChanged)
    Q_PROPERTY(bool isInMeetingMode READ isInMeetingMode NOTIFY isInMeetingModeChanged)
    Q_PROPERTY(bool microphonePermissionGranted READ microphonePermissionGranted NOTIFY
                   microphonePermissionGrantedChanged)
    Q_PROPERTY(bool accessibilityPermissionGranted READ accessibilityPermissionGranted NOTIFY
                   accessibilityPermissionGrantedChanged)
    Q_PROPERTY(bool useLocalWhisperModel READ useLocalWhisperModel NOTIFY useLocalWhisperModelChanged)
    Q_PROPERTY(bool whisperModelIsReady READ whisperModelIsReady NOTIFY whisperModelIsReadyChanged)
    Q_PROPERTY(bool isStreamingMode READ isStreamingMode WRITE setStreamingMode NOTIFY isStreamingModeChanged)
    Q_PROPERTY(bool isAudioSetupInProgress READ isAudioSetupInProgress NOTIFY isAudioSetupInProgressChanged)
    Q_PROPERTY(bool isStoppingRecording READ isStoppingRecording NOTIFY isStoppingRecordingChanged)
    Q_PROPERTY(bool isSpeechDetected READ isSpeechDetected NOTIFY isSpeechDetectedChanged)
    Q_PROPERTY(QDateTime recordingStartTime READ recordingStartTime NOTIFY recordingStartTimeChanged)

public:
    static constexpr double engineSetupDelay = 0.3;
    static constexpr double detectionStartDelay = 0.2;
    static constexpr double captureDelay = 0.05;
    static constexpr double engineStopDelay = 0.1;
    static constexpr double deviceRestartStep = 0.5;

    // `permissions` answers for the microphone; `deviceMonitor` tells when the microphones change.
    AudioManager(PermissionManager& permissions, AudioDeviceMonitor& deviceMonitor,
                 AudioManagerServices services, QObject* parent = nullptr);
    ~AudioManager() override;

    bool isRecording() const { return m_isRecording; }
    std::optional<RecordingMode> recordingMode() const { return m_recordingMode; }
    bool isInMeetingMode() const { return m_isInMeetingMode; }
    bool microphonePermissionGranted() const { return m_microphonePermissionGranted; }
    bool accessibilityPermissionGranted() const { return m_accessibilityPermissionGranted; }
    // Reads both permissions again, unless a recording runs.
    void refreshPermissions();
    bool useLocalWhisperModel() const { return m_useLocalWhisperModel; }
    bool whisperModelIsReady() const { return m_whisperModelIsReady; }
    bool isStreamingMode() const { return m_isStreamingMode; }
    void setStreamingMode(bool streaming);
    bool isAudioSetupInProgress() const { return m_isAudioSetupInProgress; }
    bool isStoppingRecording() const { return m_isStoppingRecording; }
    bool isSpeechDetected() const { return m_isSpeechDetected; }
    // Invalid when none.
    QDateTime recordingStartTime() const { return m_recordingStartTime; }

    // The recording begun by the last start accepted (a restart after a device change goes on with it); its
    // id is 0 before the first.
    RecordingOrigin currentRecording() const { return m_recording; }
    // An id for audio of an earlier run transcribed now, that no recording of this run shares.
    RecordingOrigin reserveRecording(bool meeting) { return {++m_lastRecordingId, meeting}; }

    bool isConfigurationPending() const { return m_isConfigurationPending; }
    bool isInitialized() const { return m_isInitialized; }

    AudioEngineService& audioEngineService() { return *m_engine; }
    AudioSpeechDetectionService& speechDetectionService() { return *m_detection; }
    AudioRecordingService& recordingService() { return *m_recorder; }
    AudioCleanupService& audioCleanupService() { return *m_cleanup; }
    AudioHealthService& audioHealthService() { return *m_health; }
    AudioRecoveryService& audioRecoveryService() { return *m_recovery; }
    AudioPermissionService& audioPermissionService() { return *m_permission; }

    void setRecordingMode(RecordingMode mode);
    // From now on no recording starts, whatever asks (a hotkey, a record button, a panel): the program is
    // ending and would cut it off. A stop and the end of what was recorded go on.
    void refuseNewRecordings();
    bool refusesNewRecordings() const { return m_refusingNewRecordings; }
    void startRecording();
    void stopRecording();
    void setupAudioEngine();
    void resetAudioComponents();
    void enableStreamingMode();

Q_SIGNALS:
    void isRecordingChanged(bool value);
    void recordingModeChanged();
    void isInMeetingModeChanged(bool value);
    void microphonePermissionGrantedChanged(bool value);
    void accessibilityPermissionGrantedChanged(bool value);
    void useLocalWhisperModelChanged(bool value);
    void whisperModelIsReadyChanged(bool value);
    void isStreamingModeChanged(bool value);
    void isAudioSetupInProgressChanged(bool value);
    void isStoppingRecordingChanged(bool value);
    void isSpeechDetectedChanged(bool value);
    void recordingStartTimeChanged();
    // A recording could not start or broke off; the states are back to idle. recordingEnding follows.
    void recordingFailed(const Error& error);
    // The recording `recording` ends: it is stopped, its set-up is cancelled, or it broke off. Its end is
    // announced (AudioSegmentationService::recordingEndedNotification) after what it recorded.
    void recordingEnding(const RecordingOrigin& recording);
    // A start was asked for after refuseNewRecordings, and refused.
    void newRecordingRefused();

private:
    void setupSpeechDetectionBindings();
    void setupNotificationBindings();
    void setupPermissionAndHealthBindings();
    void setupRecoveryCallbacks();

    bool isSignedIn() const;
    // A start; `continued` is the recording a restart after a device change goes on with.
    void beginRecording(const std::optional<RecordingOrigin>& continued);
    void cancelSetup();
    // Ends `recording`, which leaves no final file.
    void endWithoutFinalFile(const RecordingOrigin& recording);
    void beginCapture(quint64 session);
    void failRecording(const Error& error);
    void handleFinalFile(const std::optional<QString>& file, bool transcribe, const QDateTime& lastSpeech,
                         const RecordingOrigin& recording);
    // A changed device discards the file being written; a broken stream of the same device hands on what
    // it holds as a segment of the recording, which then goes on.
    enum class RestartCause
    {
        deviceChange,
        brokenStream
    };
    void handleDeviceChange(RestartCause cause);
    // A stop, or a quit, while a device change is about to start the recording again: the recording ends
    // there instead, after what the old stream handed on.
    void endInsteadOfRestart();
    void keepBrokenStreamFile(const std::optional<QString>& file, bool heldSound, bool speechHeard,
                              const QDateTime& lastSpeech, const RecordingOrigin& recording);
    void handleSilence(double unheardSeconds);
    bool speechHeardSinceLastCut() const;
    static bool shouldTranscribeFinal(bool speechHeard, bool heldSound);

    void setIsRecording(bool value);
    void setRecordingModeValue(std::optional<RecordingMode> mode);
    void setIsInMeetingMode(bool value);
    void setIsAudioSetupInProgress(bool value);
    void setIsStoppingRecording(bool value);
    void setIsSpeechDetected(bool value);
    void setRecordingStartTime(const QDateTime& time);

    AudioManagerServices m_services;
    UserDefaults* m_defaults = nullptr;

    std::unique_ptr<AudioEngineService> m_engine;
    std::unique_ptr<AudioSpeechDetectionService> m_detection;
    std::unique_ptr<AudioSessionService> m_session;
    std::unique_ptr<AudioPermissionService> m_permission;
    std::unique_ptr<AudioHealthService> m_health;
    std::unique_ptr<AudioNotificationService> m_notification;
    std::unique_ptr<AudioRecordingService> m_recorder;
    std::unique_ptr<AudioCleanupService> m_cleanup;
    std::unique_ptr<AudioSegmentationService> m_segmentation;
    std::unique_ptr<AudioRecoveryService> m_recovery;

    bool m_isRecording = false;
    std::optional<RecordingMode> m_recordingMode;
    bool m_isInMeetingMode = false;
    bool m_microphonePermissionGranted = false;
    bool m_accessibilityPermissionGranted = false;
    bool m_useLocalWhisperModel = true;
    bool m_whisperModelIsReady = false;
    bool m_isStreamingMode = true;
    bool m_isAudioSetupInProgress = false;
    bool m_isStoppingRecording = false;
    bool m_isSpeechDetected = false;
    QDateTime m_recordingStartTime;

    bool m_isConfigurationPending = false;
    bool m_isInitialized = false;
    bool m_tearingDown = false;
    bool m_refusingNewRecordings = false;
    // Speech was heard since the recording started or was last cut: the final file is worth transcribing.
    bool m_speechSinceCut = false;
    // Changes with every accepted start, stop and restart, so delayed steps of an earlier one stand down.
    quint64 m_sessionId = 0;
    // Counts starts only: a stop's last step stands down for a new recording, not for a device change.
    quint64 m_startCount = 0;
    // The mode asked for last, at once (the mode itself follows a moment later): what the next start records.
    std::optional<RecordingMode> m_requestedMode;
    RecordingOrigin m_recording;
    quint64 m_lastRecordingId = 0;
    // The recording a device change is to start again, until it does.
    std::optional<RecordingOrigin> m_restartAfterDeviceChange;
    // Whether the device change has handed on the old stream's file yet; the end of a recording that ends
    // before it is announced after it.
    bool m_deviceChangeHandedOn = true;
    bool m_endAfterHandOn = false;
};
