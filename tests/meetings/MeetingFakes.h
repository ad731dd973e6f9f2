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
        return std::nullopt;
    }
    bool stopMeetingRecording() override
    {
        ++stops;
        // The coordinator stays in meeting mode for the last words still being transcribed.
        meetingMode = lastWordsPending;
        return lastWordsPending;
    }
    // The last words of the stopped meeting are in.
    void finish()
    {
        meetingMode = false;
        Q_EMIT meetingFinished();
    }
    bool isInMeetingMode() const override { return meetingMode; }
    void breakOff(const QString& reason)
    {
        meetingMode = false;
        Q_EMIT recordingFailed(reason);
    }

    std::optional<QString> refusal;
    bool lastWordsPending = false;
    bool meetingMode = false;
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
