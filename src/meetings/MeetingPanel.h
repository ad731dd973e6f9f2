#pragma once

// The small floating panel shown while a meeting records.
class MeetingPanel
{
public:
    virtual ~MeetingPanel() = default;
    virtual void showPanel() = 0;
    virtual void hidePanel() = 0;
};
