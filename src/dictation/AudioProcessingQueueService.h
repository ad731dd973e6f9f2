#pragma once

#include "Error.h"
#include "dictation/RecordingOrigin.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>

#include <optional>

class AudioTranscriptionService;
class WhisperManager;
struct Notification;

// Turns the finished audio segments of a recording into transcripts, one at a time and in the order they
// were finished; a dictation's go ahead of a meeting's still waiting. Each segment announced with
// "AudioSegmentReadyForProcessing" is queued, transcribed by the local recogniser (when switched on and
// ready) or the speech-to-text service, deleted, and its transcript handed to the transcription service, with
// the recording it came from. The end of a recording ("AudioRecordingEnded") takes its place in the line
// too: when its turn comes, every segment of that recording has been transcribed and handed on, and
// "AudioRecordingTranscribed" is posted with the segment source as its sender and the recording's
// "recordingId" and "meeting".
class AudioProcessingQueueService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int queueLength READ queueLength NOTIFY queueLengthChanged)

public:
    static inline const QString recordingTranscribedNotification =
        QStringLiteral("AudioRecordingTranscribed");

    // With `segmentSource`, only announcements posted by that object are taken, so two recording
    // coordinators never transcribe each other's segments.
    AudioProcessingQueueService(AudioTranscriptionService& transcriptionService,
                                WhisperManager& whisperManager, QObject* segmentSource = nullptr,
                                QObject* parent = nullptr);
    ~AudioProcessingQueueService() override;

    int queueLength() const { return m_queueLength; }
    bool isCurrentlyProcessing() const { return m_isCurrentlyProcessing; }

    // Told whether the segment's words came back, before its file is deleted (so it can still be taken).
    using SegmentDone = std::function<void(bool transcribed)>;

    // Without `recording`, the segment belongs to whatever is being recorded now. `done` is not called for a
    // segment set aside. `endsSession`: the segment was cut at a silence; the speaking session it ended is
    // over once its words have been handed on (or it had none).
    // A segment announced from outside the private runtime folder (a meeting's, recorded into a folder that
    // keeps it through a crash) is offered to `taker`, which queues what it takes itself; what it does not
    // take is refused, as is every such segment while there is no taker.
    using OutsideSegmentTaker =
        std::function<bool(const QString& file, const QDateTime& timestamp,
                           const std::optional<RecordingOrigin>& recording, bool endsSession)>;
    void setOutsideSegmentTaker(OutsideSegmentTaker taker) { m_outsideTaker = std::move(taker); }

    void enqueueSegment(const QUrl& audioUrl, const QDateTime& timestamp,
                        const std::optional<RecordingOrigin>& recording = std::nullopt, SegmentDone done = {},
                        bool endsSession = false);
    // The recording whose segments came before ended.
    void enqueueRecordingEnd(const std::optional<RecordingOrigin>& recording = std::nullopt);
    void processNextInQueue();
    // Takes the segments of recording `recordingId` out of the line and moves their files into `folder`, in
    // the order they were said; the one being transcribed is copied (its run goes on). The end of the
    // recording stays in the line. The files are numbered on from those in `folder` already (another
    // recording's), none of which is replaced. A segment that cannot be moved there is deleted. Returns the
    // files in `folder`.
    QStringList setAside(quint64 recordingId, const QString& folder);
    // How many segments of recording `recordingId` are in the line, the one being transcribed among them.
    qsizetype segmentsOf(quint64 recordingId) const;
    // A dictated segment the recogniser fails (its run passes the time limit, or ends in an error), or that
    // the speech-to-text service did not hear (it could not be reached, or answered with an error), is moved into a new folder in
    // `folder`, named by the time, as a quit keeps what it cannot wait for; a later start turns it into text.
    // Without it such a segment is deleted.
    void keepFailedSegmentsIn(const QString& folder) { m_failedFolder = folder; }

Q_SIGNALS:
    void queueLengthChanged();
    // The local recogniser could not transcribe a phrase.
    void transcriptionFailed(const Error& error);
    // A dictated phrase that was not transcribed could not be kept as a recording either: its words are lost.
    void failedPhraseLost();

private:
    struct Segment
    {
        QUrl audioUrl;
        QDateTime timestamp;
        std::optional<double> speakingDuration;
        bool isRecordingEnd = false; // no audio: the place of a recording's end in the line
        // The recording it belongs to: a meeting's words never go into the focused field.
        std::optional<RecordingOrigin> recording;
        SegmentDone done;
        bool endsSession = false;
    };

    static bool isOfRecording(const Segment& segment, quint64 recordingId);
    void handleAudioSegmentReady(const Notification& notification);
    // Where in the line the next entry to take is.
    qsizetype nextIndex() const;
    void transcribeWithWhisper(const Segment& segment);
    void sendToSTTServer(const Segment& segment);
    void finishSegment();
    // Moves a dictated segment that was not transcribed into a folder of its own under `m_failedFolder`;
    // says `failedPhraseLost` when that fails.
    bool keepFailed(const Segment& segment);
    // Moves `path` into `folder` under the next free number; the new path, or nothing when it failed (and
    // nothing of it is left in `folder`).
    static QString moveInto(const QString& path, const QString& folder);
    void setQueueLength(int length);
    void updateQueueLength();

    AudioTranscriptionService& m_transcriptionService;
    WhisperManager& m_whisperManager;
    QPointer<QObject> m_segmentSource;
    OutsideSegmentTaker m_outsideTaker;
    QString m_failedFolder;
    QList<Segment> m_processingQueue;
    std::optional<Segment> m_current;
    // Files of segments set aside while the recogniser read them: their words come from the recording kept.
    QSet<QString> m_setAsideWhileRead;
    bool m_isCurrentlyProcessing = false;
    int m_queueLength = 0;
};
