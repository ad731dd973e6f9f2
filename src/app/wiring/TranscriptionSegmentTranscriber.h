#pragma once

#include "dictation/SegmentTranscriber.h"

class AudioTranscriptionService;

// The transcription service as the recording side uses it: the text it held back.
class TranscriptionSegmentTranscriber : public SegmentTranscriber
{
public:
    explicit TranscriptionSegmentTranscriber(AudioTranscriptionService& service);

    QString accumulatedText() const override;
    void clearAccumulatedText() override;

private:
    AudioTranscriptionService& m_service;
};
