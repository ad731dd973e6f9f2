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
    void stopMeetingRecording() override;
    bool isInMeetingMode() const override;

private:
    QPointer<AudioManager> m_audio;
    const SignInState* m_signIn = nullptr;
    bool m_meetingStarted = false;
};
