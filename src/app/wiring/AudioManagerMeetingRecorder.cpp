#include "app/wiring/AudioManagerMeetingRecorder.h"

#include "dictation/AudioManager.h"
#include "dictation/SignInState.h"

AudioManagerMeetingRecorder::AudioManagerMeetingRecorder(AudioManager& audioManager,
                                                         const SignInState* signIn, QObject* parent)
    : MeetingRecorder(parent)
    , m_audio(&audioManager)
    , m_signIn(signIn)
{
    connect(&audioManager, &AudioManager::recordingFailed, this, [this](const Error& error) {
        if (m_meetingStarted) {
            m_meetingStarted = false;
            Q_EMIT recordingFailed(error.message);
        }
    });
}

std::optional<QString> AudioManagerMeetingRecorder::startMeetingRecording()
{
    if (!m_audio)
        return tr("Recording is not available.");
    if (!m_signIn || !m_signIn->isAuthenticated())
        return tr("Sign in to record a meeting.");
    if (m_audio->isRecording() || m_audio->isAudioSetupInProgress() || m_audio->isStoppingRecording())
        return tr("A dictation is being recorded. Stop it, then start the meeting recording.");
    // Always meeting mode: a mode left over from a dictation would send the meeting into other applications.
    m_audio->setRecordingMode(RecordingMode::meetingTranscription);
    m_audio->startRecording();
    if (!m_audio->isAudioSetupInProgress() && !m_audio->isRecording())
        return tr("The recording could not start.");
    m_meetingStarted = true;
    return std::nullopt;
}

void AudioManagerMeetingRecorder::stopMeetingRecording()
{
    m_meetingStarted = false;
    if (m_audio)
        m_audio->stopRecording();
}

bool AudioManagerMeetingRecorder::isInMeetingMode() const
{
    return m_audio && m_audio->recordingMode() == RecordingMode::meetingTranscription;
}
