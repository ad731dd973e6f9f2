#pragma once

// One finished piece of dictation, as the speaking-speed statistics count it. A struct, so that the duration
// and the word count cannot be swapped at a call site.
struct SpeakingSession
{
    double durationSeconds = 0.0;
    int wordCount = 0;
};

// Collects speaking sessions for the speaking-speed statistics. Implemented by the speed metrics manager.
class SpeakingSpeedRecorder
{
public:
    virtual ~SpeakingSpeedRecorder() = default;

    // Called on the main thread; sessions outside the recorder's own limits are ignored by it.
    virtual void recordSession(const SpeakingSession& session) = 0;
};
