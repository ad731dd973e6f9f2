#include "app/wiring/AudioManagerMeetingRecorder.h"

#include "dictation/AudioManager.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/DictationProblem.h"
#include "dictation/SignInState.h"
#include "notifications/NotificationCenter.h"

#include <utility>

AudioManagerMeetingRecorder::AudioManagerMeetingRecorder(AudioManager& audioManager,
                                                         const SignInState* signIn, QObject* parent)
    : MeetingRecorder(parent)
    , m_audio(&audioManager)
    , m_signIn(signIn)
{
    connect(&audioManager, &AudioManager::recordingFailed, this, [this](const Error& error) {
        if (isOwnRecording())
            m_stopReason = error.message;
    });
    // A recording that cannot be written any more is stopped (by the problem it raises); that is why.
    connect(&audioManager.recordingService(), &AudioRecordingService::writeFailed, this, [this] {
        if (isOwnRecording())
            m_stopReason = dictationProblemMessage(DictationProblem::diskFull);
    });
    connect(&audioManager, &AudioManager::recordingStartTimeChanged, this, [this] {
        if (isOwnRecording() && m_audio->recordingStartTime().isValid())
            m_captured = true;
    });
    // An end the meeting did not ask for (the microphone was lost, a problem stopped the recording, its
    // set-up failed): the meeting ends with it, and the words said before, still on their way, finish it as
    // a stopped meeting's do.
    connect(&audioManager, &AudioManager::recordingEnding, this, [this](const RecordingOrigin& recording) {
        if (!m_meetingStarted || recording.id != m_recordingId)
            return;
        m_meetingStarted = false;
        QString reason = std::exchange(m_stopReason, QString());
        if (reason.isEmpty())
            reason = tr("The recording stopped.");
        if (!m_captured) {
            // Nothing was recorded: no words to wait for.
            Q_EMIT recordingFailed(reason);
            return;
        }
        m_finishing.insert(m_recordingId);
        Q_EMIT recordingStopped(m_recordingId, reason);
    });
    NotificationCenter::defaultCenter().observe(
        AudioProcessingQueueService::recordingTranscribedNotification, this,
        [this](const Notification& notification) {
            // Every stop ends its line of segments, a dictation's too: only a stopped meeting's own end
            // finishes it.
            const std::optional<RecordingOrigin> recording = RecordingOrigin::from(notification.userInfo);
            if (!recording || !m_finishing.remove(recording->id))
                return;
            Q_EMIT meetingFinished(recording->id);
        },
        &audioManager);
}

std::optional<QString> AudioManagerMeetingRecorder::startMeetingRecording()
{
    if (!m_audio)
        return tr("Recording is not available.");
    if (m_audio->refusesNewRecordings())
        return tr("Talvo is finishing the meeting's last words and quits: nothing new is recorded.");
    if (!m_signIn || !m_signIn->isAuthenticated())
        return tr("Sign in to record a meeting.");
    // A dictation that is stopped and only finishing its last moments holds nothing back: its words go to
    // its own last file, the meeting's to the meeting.
    if (m_audio->isRecording() || m_audio->isAudioSetupInProgress())
        return tr("A dictation is being recorded. Stop it, then start the meeting recording.");
    // Always meeting mode: a mode left over from a dictation would send the meeting into other applications.
    m_audio->setRecordingMode(RecordingMode::meetingTranscription);
    m_audio->startRecording();
    if (!m_audio->isAudioSetupInProgress() && !m_audio->isRecording())
        return tr("The recording could not start.");
    m_meetingStarted = true;
    m_captured = false;
    m_stopReason.clear();
    m_recordingId = m_audio->currentRecording().id;
    return std::nullopt;
}

bool AudioManagerMeetingRecorder::stopMeetingRecording()
{
    const bool wasStarted = std::exchange(m_meetingStarted, false);
    if (!m_audio)
        return false;
    // Only a recording that runs or is being set up ends with the end of its segments.
    const bool running = m_audio->isRecording() || m_audio->isAudioSetupInProgress();
    m_audio->stopRecording();
    if (!wasStarted || !running)
        return false;
    m_finishing.insert(m_recordingId);
    return true;
}

bool AudioManagerMeetingRecorder::isOwnRecording() const
{
    return m_meetingStarted && m_audio && m_audio->currentRecording().id == m_recordingId;
}

bool AudioManagerMeetingRecorder::isInMeetingMode() const
{
    if (!m_audio)
        return false;
    // The coordinator leaves meeting mode soon after the stop; the meeting's last words come later.
    const std::optional<RecordingMode> mode = m_audio->recordingMode();
    return mode == RecordingMode::meetingTranscription || (!m_finishing.isEmpty() && !mode);
}
