/*
 * Turns the files of a recording into notifications that carry the file, the last-speech time and
 * the recording. At a silence the recorder begins a new file and the finished one is announced; at
 * a stop the last file is announced, then the end. Both go through the scheduler with the same
 * delay. Apart from this, finishRecording hands the text accumulated in streaming mode straight to
 * the router.
 */
#include "dictation/AudioSegmentationService.h"

#include "dictation/AudioRecordingService.h"
#include "dictation/SegmentTranscriber.h"
#include "dictation/TranscriptRouter.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"

#include <QFile>
#include <QUrl>

AudioSegmentationService::AudioSegmentationService(AudioRecordingService& recorder,
                                                   SegmentTranscriber* transcriber, TranscriptRouter* router,
                                                   QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_transcriber(transcriber)
    , m_router(router)
{}

bool AudioSegmentationService::handleSilence(bool isRecording, bool isStoppingRecording,
                                             const QDateTime& lastSpeechTime,
                                             const RecordingOrigin& recording, double carriedSeconds)
{
    // An invalid time means that no speech is on record, so there is nothing to cut. A recording
    // that is already stopping is not split either.
    if (!isRecording || isStoppingRecording || !lastSpeechTime.isValid())
        return false;
    const std::optional<QString> finished = m_recorder.startNewSegment(carriedSeconds);
    // Without a finished file there is nothing to announce, and the caller learns that no cut was
    // made.
    if (!finished)
        return false;
    announceSegment(*finished, lastSpeechTime, recording, true);
    return true;
}

void AudioSegmentationService::announceSegment(const QString& file, const QDateTime& lastSpeechTime,
                                               const RecordingOrigin& recording, bool atSilence)
{
    QVariantMap payload{{QStringLiteral("audioURL"), QUrl::fromLocalFile(file)},
                        {QStringLiteral("timestamp"), lastSpeechTime},
                        {endsSessionKey, atSilence}};
    recording.addTo(payload);
    // Posted without a context: the file is announced even if this service is gone by then, so it always
    // reaches an owner. When the announcer is gone, nobody listening to it remains: the file is deleted
    // rather than left behind.
    Scheduler::shared().after(
        announceDelay, nullptr, [payload, file, announcer = m_announcer, hasAnnouncer = m_hasAnnouncer] {
            // A null pointer alone could mean that no announcer was ever set, which is allowed:
            // the notification then goes out with a null sender. The flag tells that apart from an
            // announcer that has been destroyed.
            if (hasAnnouncer && !announcer) {
                QFile::remove(file);
                return;
            }
            NotificationCenter::defaultCenter().post(segmentReadyNotification, payload, announcer.data());
        });
}

void AudioSegmentationService::finishRecording(bool isStreamingMode, const QDateTime& lastSpeechTime)
{
    if (!isStreamingMode || !m_transcriber)
        return;
    const QString text = m_transcriber->accumulatedText();
    if (text.isEmpty())
        return;
    if (m_router)
        m_router->processTranscription(text, lastSpeechTime, false);
    // The text is dropped even when there is no router, so a later call does not hand on the same
    // words again.
    m_transcriber->clearAccumulatedText();
}

void AudioSegmentationService::announceRecordingEnd(const std::optional<QString>& lastFile,
                                                    const QDateTime& lastSpeechTime,
                                                    const RecordingOrigin& recording)
{
    QVariantMap payload;
    // The last file carries no endsSessionKey, as a stop and not a silence ended it. Without a
    // file this payload is not posted.
    if (lastFile)
        payload = {{QStringLiteral("audioURL"), QUrl::fromLocalFile(*lastFile)},
                   {QStringLiteral("timestamp"), lastSpeechTime}};
    recording.addTo(payload);
    // The end has a payload of its own with the recording's fields and no file, so a listener
    // cannot take it for another segment.
    QVariantMap end;
    recording.addTo(end);
    Scheduler::shared().after(
        announceDelay, nullptr,
        [payload, end, lastFile, announcer = m_announcer, hasAnnouncer = m_hasAnnouncer] {
            if (hasAnnouncer && !announcer) {
                if (lastFile)
                    QFile::remove(*lastFile);
                return;
            }
            if (lastFile)
                NotificationCenter::defaultCenter().post(segmentReadyNotification, payload, announcer.data());
            NotificationCenter::defaultCenter().post(recordingEndedNotification, end, announcer.data());
        });
}
