/*
 * Passes the hotkeys' start, stop and mode calls on to the AudioManager and relays its recording
 * changes. One call is not a plain pass-through: startRecording is swallowed when endedByProblem
 * has left a check that still answers true. The manager is held weakly, so once it is gone queries
 * answer false or nullopt and commands do nothing.
 */
#include "app/wiring/AudioManagerRecordingCoordinator.h"

#include "dictation/AudioManager.h"
#include "log/Log.h"

#include <utility>

TALVO_LOGGING_CATEGORY(lcRecordingCoordinator, "AudioManagerRecordingCoordinator")

AudioManagerRecordingCoordinator::AudioManagerRecordingCoordinator(AudioManager& audioManager,
                                                                   QObject* parent)
    : RecordingCoordinator(parent)
    , m_audioManager(&audioManager)
{
    connect(&audioManager, &AudioManager::isRecordingChanged, this, [this](bool recording) {
        // A recording that starts by any route drops the check, so no later press is swallowed for
        // an older problem.
        if (recording)
            m_problemShown = {};
        Q_EMIT isRecordingChanged(recording);
    });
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
    // The exchange empties the member before the check runs, so one problem swallows one press at
    // most. If shown() is false, the same press records as usual.
    if (const auto shown = std::exchange(m_problemShown, {}); shown && shown()) {
        Log::console(
            lcRecordingCoordinator(),
            QStringLiteral("🎙️ The dictation a problem ended is closed by this press: nothing is "
                           "recorded"));
        return;
    }
    if (m_audioManager)
        m_audioManager->startRecording();
}

void AudioManagerRecordingCoordinator::stopRecording()
{
    if (m_audioManager)
        m_audioManager->stopRecording();
}

void AudioManagerRecordingCoordinator::endedByProblem(std::function<bool()> shown)
{
    m_problemShown = std::move(shown);
}
