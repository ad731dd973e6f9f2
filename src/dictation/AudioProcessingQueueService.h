#pragma once

#include "Error.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUrl>

#include <optional>

class AudioTranscriptionService;
class WhisperManager;
struct Notification;

// Turns the finished audio segments of a recording into transcripts, one at a time and in the order they
// were finished. Each segment announced with "AudioSegmentReadyForProcessing" is queued, transcribed by the
// local recogniser (when switched on and ready) or the speech-to-text service, deleted, and its transcript
// handed to the transcription service.
class AudioProcessingQueueService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int queueLength READ queueLength NOTIFY queueLengthChanged)

public:
    // With `segmentSource`, only announcements posted by that object are taken, so two recording
    // coordinators never transcribe each other's segments.
    AudioProcessingQueueService(AudioTranscriptionService& transcriptionService,
                                WhisperManager& whisperManager, QObject* segmentSource = nullptr,
                                QObject* parent = nullptr);
    ~AudioProcessingQueueService() override;

    int queueLength() const { return m_queueLength; }
    bool isCurrentlyProcessing() const { return m_isCurrentlyProcessing; }

    void enqueueSegment(const QUrl& audioUrl, const QDateTime& timestamp);
    void processNextInQueue();

Q_SIGNALS:
    void queueLengthChanged();
    // The local recogniser could not transcribe a phrase.
    void transcriptionFailed(const Error& error);

private:
    struct Segment
    {
        QUrl audioUrl;
        QDateTime timestamp;
        std::optional<double> speakingDuration;
    };

    void handleAudioSegmentReady(const Notification& notification);
    void transcribeWithWhisper(const Segment& segment);
    void sendToSTTServer(const Segment& segment);
    void finishSegment();
    void setQueueLength(int length);

    AudioTranscriptionService& m_transcriptionService;
    WhisperManager& m_whisperManager;
    QList<Segment> m_processingQueue;
    bool m_isCurrentlyProcessing = false;
    int m_queueLength = 0;
};
