#pragma once

#include "meetings/MeetingRecorder.h"

#include <QPointer>
#include <QSet>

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
    quint64 meetingRecordingId() const override { return m_recordingId; }
    void awaitRecordingEnd(quint64 recordingId) override { m_finishing.insert(recordingId); }
    bool stopMeetingRecording() override;
    bool isInMeetingMode() const override;

private:
    // The meeting started here is recording, or being set up.
    bool isOwnRecording() const;

    QPointer<AudioManager> m_audio;
    const SignInState* m_signIn = nullptr;
    bool m_meetingStarted = false;
    quint64 m_recordingId = 0;
    // The meeting's recording has begun writing audio: an end it did not ask for waits for its words.
    bool m_captured = false;
    // Why the meeting's recording is about to stop, when a problem stops it.
    QString m_stopReason;
    // The recordings of meetings stopped whose last segments are still being transcribed.
    QSet<quint64> m_finishing;
};
