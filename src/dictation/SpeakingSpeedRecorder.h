#pragma once

// Collects speaking sessions for the speaking-speed statistics. Implemented by the speed metrics manager.
class SpeakingSpeedRecorder
{
public:
    virtual ~SpeakingSpeedRecorder() = default;

    // Called on the main thread; sessions outside the recorder's own limits are ignored by it.
    virtual void recordSession(double durationSeconds, int wordCount) = 0;
};
