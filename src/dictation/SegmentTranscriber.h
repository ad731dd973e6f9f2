#pragma once

#include "dictation/RecordingOrigin.h"

#include <QString>

// The transcription service (AudioTranscriptionService) as the recording side uses it.
class SegmentTranscriber
{
public:
    virtual ~SegmentTranscriber() = default;

    // Text the service held back; empty in streaming dictation.
    virtual QString accumulatedText() const = 0;
    virtual void clearAccumulatedText() = 0;
    // Transcribes one finished WAV file of `recording` and takes ownership of it (deletes it when done).
    virtual void processAudioFile(const QString& path, const RecordingOrigin& recording) = 0;
};
