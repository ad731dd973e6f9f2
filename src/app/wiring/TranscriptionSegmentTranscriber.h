#pragma once

#include "dictation/SegmentTranscriber.h"

class AudioTranscriptionService;

// The transcription service as the recording side hands it finished files.
class TranscriptionSegmentTranscriber : public SegmentTranscriber
{
public:
    explicit TranscriptionSegmentTranscriber(AudioTranscriptionService& service);

    QString accumulatedText() const override;
    void clearAccumulatedText() override;
    void processAudioFile(const QString& path, const RecordingOrigin& recording) override;

private:
    AudioTranscriptionService& m_service;
};
