#pragma once

#include <QObject>
#include <QString>

#include <optional>

// What recording a meeting needs of the recording coordinator. The application's adapter drives the one
// coordinator of the process; tests give a fake.
class MeetingRecorder : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts a recording whose transcripts go to the meeting notes. Returns why the coordinator refused
    // (nobody signed in, a dictation already records), or nothing when it accepted.
    virtual std::optional<QString> startMeetingRecording() = 0;
    // The recording the last accepted start began: the meeting's transcripts carry its id.
    virtual quint64 meetingRecordingId() const = 0;
    // Recording `recordingId`, not started here (its audio was kept from an earlier run), is being
    // transcribed: meetingFinished follows its end as it follows a stopped meeting's.
    virtual void awaitRecordingEnd(quint64 recordingId) = 0;
    // Returns whether transcripts of the recording may still come (its last words are still being
    // transcribed); meetingFinished then follows the last of them.
    virtual bool stopMeetingRecording() = 0;
    // Whether the coordinator records for a meeting now; for transcripts that do not say which recording
    // they come from.
    virtual bool isInMeetingMode() const = 0;

Q_SIGNALS:
    // A recording that had started broke off (for example the microphone was refused).
    void recordingFailed(const QString& reason);
    // The meeting recording `recordingId` was stopped for `reason` (a problem such as a full disk), not by
    // stopMeetingRecording: the meeting ends; what was said before still comes, and meetingFinished follows
    // it.
    void recordingStopped(quint64 recordingId, const QString& reason);
    // Every transcript of the stopped meeting recording `recordingId` has been delivered.
    void meetingFinished(quint64 recordingId);
};
