/*
 * Answers the four recording queries from the AudioManager at the time of each call and forwards
 * its change signals. Nothing is cached here, so there is no second copy to fall out of step. Once
 * the manager is destroyed, each query answers false.
 */
#include "app/wiring/AudioManagerRecordingState.h"

#include "dictation/AudioManager.h"

AudioManagerRecordingState::AudioManagerRecordingState(AudioManager& audioManager, QObject* parent)
    : RecordingStateSource(parent)
    , m_audioManager(&audioManager)
{
    // Signal joined to signal: a listener that queries this object from its slot gets the
    // manager's value at that moment.
    connect(&audioManager, &AudioManager::isRecordingChanged, this,
            &RecordingStateSource::isRecordingChanged);
    connect(&audioManager, &AudioManager::isAudioSetupInProgressChanged, this,
            &RecordingStateSource::isAudioSetupInProgressChanged);
    connect(&audioManager, &AudioManager::isSpeechDetectedChanged, this,
            &RecordingStateSource::isSpeechDetectedChanged);
    connect(&audioManager, &AudioManager::isInMeetingModeChanged, this,
            &RecordingStateSource::isInMeetingModeChanged);
}

bool AudioManagerRecordingState::isRecording() const
{
    return m_audioManager && m_audioManager->isRecording();
}

bool AudioManagerRecordingState::isAudioSetupInProgress() const
{
    return m_audioManager && m_audioManager->isAudioSetupInProgress();
}

bool AudioManagerRecordingState::isSpeechDetected() const
{
    return m_audioManager && m_audioManager->isSpeechDetected();
}

bool AudioManagerRecordingState::isInMeetingMode() const
{
    return m_audioManager && m_audioManager->isInMeetingMode();
}
