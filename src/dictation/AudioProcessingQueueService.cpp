#include "dictation/AudioProcessingQueueService.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioTranscriptionService.h"
#include "dictation/WavFile.h"
#include "dictation/WhisperManager.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <algorithm>

TALVO_LOGGING_CATEGORY(lcAudioProcessingQueueService, "AudioProcessingQueueService")

namespace {

// A segment ends with this much silence before it is cut; it is not speaking time.
constexpr double trailingSilenceSeconds = 1.5;

void console(const QString& line)
{
    Log::console(lcAudioProcessingQueueService(), line);
}

// Segment files are recorded into the private runtime folder; the queue deletes what it transcribes, so it
// takes nothing from anywhere else.
bool isPrivateRecording(const QString& path)
{
    const QString runtime = QFileInfo(AppPaths::runtimeDir()).canonicalFilePath();
    const QString folder = QFileInfo(path).absoluteDir().canonicalPath();
    return !runtime.isEmpty() && !folder.isEmpty() &&
           (folder == runtime || folder.startsWith(runtime + u'/'));
}

} // namespace

AudioProcessingQueueService::AudioProcessingQueueService(AudioTranscriptionService& transcriptionService,
                                                         WhisperManager& whisperManager,
                                                         QObject* segmentSource, QObject* parent)
    : QObject(parent)
    , m_transcriptionService(transcriptionService)
    , m_whisperManager(whisperManager)
    , m_segmentSource(segmentSource)
{
    NotificationCenter::defaultCenter().observe(
        QStringLiteral("AudioSegmentReadyForProcessing"), this,
        [this](const Notification& notification) { handleAudioSegmentReady(notification); }, segmentSource);
    NotificationCenter::defaultCenter().observe(
        QStringLiteral("AudioRecordingEnded"), this, [this](const Notification&) { enqueueRecordingEnd(); },
        segmentSource);
}

AudioProcessingQueueService::~AudioProcessingQueueService()
{
    // Segments still waiting belong to this queue and would never be transcribed now: a recording of the
    // user's voice is not left behind.
    if (m_queueLength > 0)
        console(QStringLiteral("Dropping %1 untranscribed audio segments").arg(m_queueLength));
    for (const Segment& segment : std::as_const(m_processingQueue))
        if (!segment.isRecordingEnd)
            QFile::remove(segment.audioUrl.toLocalFile());
}

void AudioProcessingQueueService::updateQueueLength()
{
    setQueueLength(int(std::count_if(m_processingQueue.cbegin(), m_processingQueue.cend(),
                                     [](const Segment& segment) { return !segment.isRecordingEnd; })));
}

void AudioProcessingQueueService::setQueueLength(int length)
{
    if (m_queueLength == length)
        return;
    m_queueLength = length;
    Q_EMIT queueLengthChanged();
}

void AudioProcessingQueueService::handleAudioSegmentReady(const Notification& notification)
{
    const QVariant url = notification.userInfo.value(QStringLiteral("audioURL"));
    const QVariant timestamp = notification.userInfo.value(QStringLiteral("timestamp"));
    if (url.typeId() != QMetaType::QUrl || !url.toUrl().isLocalFile() ||
        timestamp.typeId() != QMetaType::QDateTime || !timestamp.toDateTime().isValid()) {
        console(QStringLiteral("Error: Invalid notification data for audio segment processing"));
        return;
    }
    if (!isPrivateRecording(url.toUrl().toLocalFile())) {
        console(QStringLiteral("Error: Audio segment is not a recording of this application, ignored"));
        return;
    }
    enqueueSegment(url.toUrl(), timestamp.toDateTime());
}

void AudioProcessingQueueService::enqueueSegment(const QUrl& audioUrl, const QDateTime& timestamp)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, audioUrl, timestamp] { enqueueSegment(audioUrl, timestamp); }, Qt::QueuedConnection);
        return;
    }
    m_processingQueue.append(
        {audioUrl, timestamp, std::nullopt, false, m_transcriptionService.isRecordingForMeeting()});
    updateQueueLength();
    processNextInQueue();
}

void AudioProcessingQueueService::enqueueRecordingEnd()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &AudioProcessingQueueService::enqueueRecordingEnd,
                                  Qt::QueuedConnection);
        return;
    }
    m_processingQueue.append({{}, {}, std::nullopt, true, false});
    processNextInQueue();
}

void AudioProcessingQueueService::processNextInQueue()
{
    while (!m_isCurrentlyProcessing && !m_processingQueue.isEmpty() &&
           m_processingQueue.first().isRecordingEnd) {
        m_processingQueue.removeFirst();
        console(QStringLiteral("Every segment of the recording is transcribed"));
        NotificationCenter::defaultCenter().post(recordingTranscribedNotification, {},
                                                 m_segmentSource.data());
    }
    if (m_isCurrentlyProcessing || m_processingQueue.isEmpty())
        return;
    m_isCurrentlyProcessing = true;
    Segment segment = m_processingQueue.takeFirst();
    updateQueueLength();
    console(QStringLiteral("🎯 Processing queued audio segment..."));

    // The speaking time comes from the audio itself, the same on both roads, and is read before the file
    // goes.
    if (const std::optional<double> length = WavFile::durationSeconds(segment.audioUrl.toLocalFile()))
        segment.speakingDuration = std::max(0.0, *length - trailingSilenceSeconds);

    if (m_transcriptionService.useLocalWhisperModel() && m_whisperManager.isReady())
        transcribeWithWhisper(segment);
    else
        sendToSTTServer(segment);
}

void AudioProcessingQueueService::transcribeWithWhisper(const Segment& segment)
{
    const QString language = UserDefaults::shared().get(DefaultsKeys::selectedLanguage);
    QPointer<AudioProcessingQueueService> self(this);
    m_whisperManager.transcribe(
        segment.audioUrl.toLocalFile(), false, language, [self, segment](const Result<QString>& result) {
            if (self && !result && WhisperManager::isReadinessError(result.error())) {
                // The recogniser could not run: the segment takes the other road.
                console(QStringLiteral("Recogniser not ready, sending the segment "
                                       "to the speech-to-text service"));
                self->sendToSTTServer(segment);
                return;
            }
            QFile::remove(segment.audioUrl.toLocalFile());
            if (!self)
                return;
            if (result) {
                self->m_transcriptionService.handleTranscriptionResult(
                    *result, segment.timestamp, false, segment.speakingDuration, segment.meeting);
            } else {
                console(QStringLiteral("Transcription error: ") +
                        WhisperManager::describeForLog(result.error()));
                Q_EMIT self->transcriptionFailed(result.error());
            }
            self->finishSegment();
        });
}

void AudioProcessingQueueService::sendToSTTServer(const Segment& segment)
{
    QPointer<AudioProcessingQueueService> self(this);
    // The transcript carries the segment's own date, as on the recogniser's road.
    m_transcriptionService.uploadAudioFile(
        segment.audioUrl,
        [self, segment] {
            QFile::remove(segment.audioUrl.toLocalFile());
            if (self)
                self->finishSegment();
        },
        segment.timestamp, segment.speakingDuration, segment.meeting);
}

void AudioProcessingQueueService::finishSegment()
{
    m_isCurrentlyProcessing = false;
    // A fresh turn of the event loop, so a run of quick failures never nests.
    QMetaObject::invokeMethod(this, &AudioProcessingQueueService::processNextInQueue, Qt::QueuedConnection);
}
