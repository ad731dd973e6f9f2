#include "app/wiring/AudioManagerRecordingCoordinator.h"

#include "dictation/AudioManager.h"

AudioManagerRecordingCoordinator::AudioManagerRecordingCoordinator(AudioManager& audioManager,
                                                                   QObject* parent)
    : RecordingCoordinator(parent)
    , m_audioManager(&audioManager)
{
    connect(&audioManager, &AudioManager::isRecordingChanged, this,
            &RecordingCoordinator::isRecordingChanged);
}

bool AudioManagerRecordingCoordinator::isRecording() const
{
    return m_audioManager && m_audioManager->isRecording();
}

std::optional<RecordingMode> AudioManagerRecordingCoordinator::recordingMode() const
{
    return m_audioManager ? m_audioManager->recordingMode() : std::nullopt;
}

void AudioManagerRecordingCoordinator::setRecordingMode(RecordingMode mode)
{
    if (m_audioManager)
        m_audioManager->setRecordingMode(mode);
}

void AudioManagerRecordingCoordinator::startRecording()
{
    if (m_audioManager)
        m_audioManager->startRecording();
}

void AudioManagerRecordingCoordinator::stopRecording()
{
    if (m_audioManager)
        m_audioManager->stopRecording();
}
