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
    void stopMeetingRecording() override
    {
        ++stops;
        meetingMode = false;
    }
    bool isInMeetingMode() const override { return meetingMode; }
    void breakOff(const QString& reason)
    {
        meetingMode = false;
        Q_EMIT recordingFailed(reason);
    }

    std::optional<QString> refusal;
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
