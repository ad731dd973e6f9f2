/*
 * Forwards reading and clearing of the held-back text to the transcription service, which keeps
 * the text itself and must outlive this object.
 */
#include "app/wiring/TranscriptionSegmentTranscriber.h"

#include "dictation/AudioTranscriptionService.h"

TranscriptionSegmentTranscriber::TranscriptionSegmentTranscriber(AudioTranscriptionService& service)
    : m_service(service)
{}

QString TranscriptionSegmentTranscriber::accumulatedText() const
{
    return m_service.accumulatedText();
}

void TranscriptionSegmentTranscriber::clearAccumulatedText()
{
    m_service.clearAccumulatedText();
}
