#pragma once

#include "meetings/MeetingPanel.h"
#include "meetings/MeetingRecorder.h"

// The recording coordinator as the meeting notes see it: accepts or refuses, and says which mode it is in.
class FakeMeetingRecorder : public MeetingRecorder
{
    Q_OBJECT

public:
    std::optional<QString> startMeetingRecording() override
    {
        ++starts;
        if (refusal)
            return refusal;
        meetingMode = true;
        recordingId = ++lastId;
        return std::nullopt;
    }
    quint64 meetingRecordingId() const override { return recordingId; }
    void awaitRecordingEnd(quint64 id) override { finishing.append(id); }
    bool stopMeetingRecording() override
    {
        ++stops;
        // The coordinator stays in meeting mode for the last words still being transcribed.
        meetingMode = lastWordsPending;
        if (lastWordsPending)
            finishing.append(recordingId);
        return lastWordsPending;
    }
    // The last words of the meeting stopped first are in.
    void finish()
    {
        meetingMode = false;
        if (!finishing.isEmpty())
            Q_EMIT meetingFinished(finishing.takeFirst());
    }
    // The end of another recording (a dictation's) comes out of the line.
    void endOtherRecording(quint64 id) { Q_EMIT meetingFinished(id); }
    bool isInMeetingMode() const override { return meetingMode; }
    void breakOff(const QString& reason)
    {
        meetingMode = false;
        Q_EMIT recordingFailed(reason);
    }

    std::optional<QString> refusal;
    bool lastWordsPending = false;
    bool meetingMode = false;
    quint64 recordingId = 0;
    quint64 lastId = 0;
    QList<quint64> finishing;
    int starts = 0;
    int stops = 0;
};

class FakeMeetingPanel : public MeetingPanel
{
public:
    void showPanel() override { visible = true; }
    void hidePanel() override { visible = false; }
    bool visible = false;
};
