#pragma once

#include "dictation/RecordingOrigin.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <optional>

class AudioRecordingService;
class SegmentTranscriber;
class TranscriptRouter;

// Cuts the recording at each silence: the recording continues in a new file and the finished one is
// announced as "AudioSegmentReadyForProcessing" {"audioURL": file URL, "timestamp": last-speech time,
// "recordingId", "meeting": the recording it belongs to, "endsSpeakingSession": true when cut at a silence}.
class AudioSegmentationService : public QObject
{
    Q_OBJECT

public:
    static inline const QString segmentReadyNotification = QStringLiteral("AudioSegmentReadyForProcessing");
    // Posted after the last segment of a stopped recording, with the recording's id and kind: every segment
    // of that recording came before it.
    static inline const QString recordingEndedNotification = QStringLiteral("AudioRecordingEnded");
    static constexpr double announceDelay = 0.1;
    static inline const QString endsSessionKey = QStringLiteral("endsSpeakingSession");

    AudioSegmentationService(AudioRecordingService& recorder, SegmentTranscriber* transcriber,
                             TranscriptRouter* router, QObject* parent = nullptr);

    // Posts the announcements with `announcer` as their sender, so that a segment queue listening to one
    // coordinator takes only that coordinator's segments.
    void setAnnouncer(QObject* announcer)
    {
        m_announcer = announcer;
        m_hasAnnouncer = announcer != nullptr;
    }

    // Returns whether a segment was cut. The last `carriedSeconds` of the finished file came after the
    // silence: they begin the next file instead.
    bool handleSilence(bool isRecording, bool isStoppingRecording, const QDateTime& lastSpeechTime,
                       const RecordingOrigin& recording = {}, double carriedSeconds = 0);
    // Announces a finished file of a recording that goes on as one of its segments; `atSilence` when a
    // silence ended it.
    void announceSegment(const QString& file, const QDateTime& lastSpeechTime,
                         const RecordingOrigin& recording, bool atSilence = false);
    void finishRecording(bool isStreamingMode, const QDateTime& lastSpeechTime);
    // A recording stopped: its last file (when given) is announced as its last segment, then the end of the
    // recording, both after the delay of every segment, so they come after the segments cut before.
    void announceRecordingEnd(const std::optional<QString>& lastFile, const QDateTime& lastSpeechTime,
                              const RecordingOrigin& recording);

private:
    AudioRecordingService& m_recorder;
    SegmentTranscriber* m_transcriber;
    TranscriptRouter* m_router;
    QPointer<QObject> m_announcer;
    bool m_hasAnnouncer = false;
};
