#pragma once

#include "meetings/MeetingRecorder.h"

#include <QPointer>

class AudioManager;
class SignInState;

// Records meetings with the process's recording coordinator.
class AudioManagerMeetingRecorder : public MeetingRecorder
{
    Q_OBJECT

public:
    AudioManagerMeetingRecorder(AudioManager& audioManager, const SignInState* signIn,
                                QObject* parent = nullptr);

    std::optional<QString> startMeetingRecording() override;
    bool stopMeetingRecording() override;
    bool isInMeetingMode() const override;

private:
    QPointer<AudioManager> m_audio;
    const SignInState* m_signIn = nullptr;
    bool m_meetingStarted = false;
    // Meetings stopped whose last segments are still being transcribed, oldest first in the segment line.
    int m_meetingsFinishing = 0;
};
