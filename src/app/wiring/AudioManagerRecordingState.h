/*
 * Declares an adapter that holds its AudioManager weakly and serves as a RecordingStateSource for
 * listeners that should not depend on the manager.
 */
#pragma once

#include "hud/RecordingStateSource.h"

#include <QPointer>

class AudioManager;

// The recording coordinator's published state as the floating panels follow it.
class AudioManagerRecordingState : public RecordingStateSource
{
    Q_OBJECT

public:
    explicit AudioManagerRecordingState(AudioManager& audioManager, QObject* parent = nullptr);

    // Null once the manager has been destroyed, so check it before use.
    AudioManager* audioManager() const { return m_audioManager; }

    bool isRecording() const override;
    bool isAudioSetupInProgress() const override;
    bool isSpeechDetected() const override;
    bool isInMeetingMode() const override;

private:
    QPointer<AudioManager> m_audioManager;
};
