#pragma once

#include <QString>

// The transcription service (AudioTranscriptionService) as the recording side uses it: the text it held
// back. Recorded files reach transcription through the segment queue.
class SegmentTranscriber
{
public:
    virtual ~SegmentTranscriber() = default;

    // Text the service held back; empty in streaming dictation.
    virtual QString accumulatedText() const = 0;
    virtual void clearAccumulatedText() = 0;
};
