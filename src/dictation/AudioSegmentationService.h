#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

class AudioRecordingService;
class SegmentTranscriber;
class TranscriptRouter;

// Cuts the recording at each silence: the recording continues in a new file and the finished one is
// announced as "AudioSegmentReadyForProcessing" {"audioURL": file URL, "timestamp": last-speech time}.
class AudioSegmentationService : public QObject
{
    Q_OBJECT

public:
    static inline const QString segmentReadyNotification = QStringLiteral("AudioSegmentReadyForProcessing");
    static constexpr double announceDelay = 0.1;

    AudioSegmentationService(AudioRecordingService& recorder, SegmentTranscriber* transcriber,
                             TranscriptRouter* router, QObject* parent = nullptr);

    // Posts the announcements with `announcer` as their sender, so that a segment queue listening to one
    // coordinator takes only that coordinator's segments.
    void setAnnouncer(QObject* announcer)
    {
        m_announcer = announcer;
        m_hasAnnouncer = announcer != nullptr;
    }

    // Returns whether a segment was cut.
    bool handleSilence(bool isRecording, bool isStoppingRecording, const QDateTime& lastSpeechTime);
    void finishRecording(bool isStreamingMode, const QDateTime& lastSpeechTime);

private:
    AudioRecordingService& m_recorder;
    SegmentTranscriber* m_transcriber;
    TranscriptRouter* m_router;
    QPointer<QObject> m_announcer;
    bool m_hasAnnouncer = false;
};
