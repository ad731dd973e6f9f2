#pragma once

#include "input/RecordingCoordinator.h"

#include <QPointer>

#include <functional>

class AudioManager;

// The recording coordinator as the global hotkeys start and stop it.
class AudioManagerRecordingCoordinator : public RecordingCoordinator
{
    Q_OBJECT

public:
    explicit AudioManagerRecordingCoordinator(AudioManager& audioManager, QObject* parent = nullptr);

    bool isRecording() const override;
    std::optional<RecordingMode> recordingMode() const override;
    void setRecordingMode(RecordingMode mode) override;
    // The coordinator drops its mode itself once the stop has finished; dropping it earlier would let the
    // last file of a meeting recording be taken for dictation.
    void clearRecordingMode() override {}
    void startRecording() override;
    void stopRecording() override;
    // A problem ended the dictation before the person pressed its hotkey again: their next press, while
    // `shown` says the problem is still on screen, is the one that ends it, and opens no microphone. A press
    // after that, or a recording started meanwhile, goes on as usual.
    void endedByProblem(std::function<bool()> shown);

private:
    QPointer<AudioManager> m_audioManager;
    std::function<bool()> m_problemShown;
};
