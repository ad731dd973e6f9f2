#include "app/wiring/TranscriptionSegmentTranscriber.h"

#include "dictation/AudioTranscriptionService.h"

#include <QUrl>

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

void TranscriptionSegmentTranscriber::processAudioFile(const QString& path, const RecordingOrigin& recording)
{
    m_service.processAudioFile(QUrl::fromLocalFile(path), recording);
}
