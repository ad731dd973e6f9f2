#include "dictation/AudioProcessingQueueService.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioSegmentationService.h"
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
        QStringLiteral("AudioRecordingEnded"), this,
        [this](const Notification& notification) {
            enqueueRecordingEnd(RecordingOrigin::from(notification.userInfo));
        },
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
    const std::optional<RecordingOrigin> recording = RecordingOrigin::from(notification.userInfo);
    const bool endsSession = notification.userInfo.value(AudioSegmentationService::endsSessionKey).toBool();
    if (!isPrivateRecording(url.toUrl().toLocalFile())) {
        if (m_outsideTaker &&
            m_outsideTaker(url.toUrl().toLocalFile(), timestamp.toDateTime(), recording, endsSession))
            return;
        console(QStringLiteral("Error: Audio segment is not a recording of this application, ignored"));
        return;
    }
    enqueueSegment(url.toUrl(), timestamp.toDateTime(), recording, {}, endsSession);
}

void AudioProcessingQueueService::enqueueSegment(const QUrl& audioUrl, const QDateTime& timestamp,
                                                 const std::optional<RecordingOrigin>& recording,
                                                 SegmentDone done, bool endsSession)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this,
            [this, audioUrl, timestamp, recording, done = std::move(done), endsSession] {
                enqueueSegment(audioUrl, timestamp, recording, done, endsSession);
            },
            Qt::QueuedConnection);
        return;
    }
    m_processingQueue.append(
        {audioUrl, timestamp, std::nullopt, false,
         recording ? *recording : RecordingOrigin{0, m_transcriptionService.isRecordingForMeeting()},
         std::move(done), endsSession});
    updateQueueLength();
    processNextInQueue();
}

void AudioProcessingQueueService::enqueueRecordingEnd(const std::optional<RecordingOrigin>& recording)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, recording] { enqueueRecordingEnd(recording); }, Qt::QueuedConnection);
        return;
    }
    m_processingQueue.append({{}, {}, std::nullopt, true, recording, {}});
    processNextInQueue();
}

qsizetype AudioProcessingQueueService::nextIndex() const
{
    // The end of a recording with no segment of it left before it is due now.
    for (qsizetype i = 0; i < m_processingQueue.size(); ++i) {
        const Segment& end = m_processingQueue.at(i);
        if (!end.isRecordingEnd)
            continue;
        const auto waiting = std::any_of(
            m_processingQueue.cbegin(), m_processingQueue.cbegin() + i, [&](const Segment& earlier) {
                return !earlier.isRecordingEnd &&
                       (!end.recording || !earlier.recording || earlier.recording->id == end.recording->id);
            });
        if (!waiting)
            return i;
    }
    // A dictation's words are typed where the person is now: they go ahead of a meeting's, which reach its
    // note whenever they come. Each recording keeps its own order.
    const auto dictated = [](const Segment& segment) {
        return segment.recording && !segment.recording->meeting;
    };
    const auto found = std::find_if(m_processingQueue.cbegin(), m_processingQueue.cend(), dictated);
    return found == m_processingQueue.cend() ? 0 : found - m_processingQueue.cbegin();
}

void AudioProcessingQueueService::processNextInQueue()
{
    while (!m_isCurrentlyProcessing && !m_processingQueue.isEmpty() &&
           m_processingQueue.at(nextIndex()).isRecordingEnd) {
        const std::optional<RecordingOrigin> recording = m_processingQueue.takeAt(nextIndex()).recording;
        console(QStringLiteral("Every segment of the recording is transcribed"));
        QVariantMap payload;
        if (recording)
            recording->addTo(payload);
        NotificationCenter::defaultCenter().post(recordingTranscribedNotification, payload,
                                                 m_segmentSource.data());
    }
    if (m_isCurrentlyProcessing || m_processingQueue.isEmpty())
        return;
    m_isCurrentlyProcessing = true;
    Segment segment = m_processingQueue.takeAt(nextIndex());
    m_current = segment;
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
            if (segment.done)
                segment.done(result.has_value());
            // Set aside while it was read: its recording is kept already.
            const bool setAside = self && self->m_setAsideWhileRead.remove(segment.audioUrl.toLocalFile());
            // A phrase the recogniser failed is kept as audio, for a start that hears it.
            if (!setAside && (result || !self || !self->keepFailed(segment)))
                QFile::remove(segment.audioUrl.toLocalFile());
            if (!self)
                return;
            if (setAside) {
                // Its recording is kept for later, which turns it into text then: now it would be typed, and
                // its words written again.
                console(QStringLiteral("A segment set aside during its transcription: its words come from "
                                       "the recording kept"));
                self->finishSegment();
                return;
            }
            if (result) {
                self->m_transcriptionService.handleTranscriptionResult(
                    *result, segment.timestamp, false, segment.speakingDuration, segment.recording);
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
    const QString path = segment.audioUrl.toLocalFile();
    // The transcript carries the segment's own date, as on the recogniser's road.
    m_transcriptionService.uploadAudioFile(
        segment.audioUrl,
        [self, segment, path](AudioTranscriptionService::UploadEnd end) {
            if (segment.done)
                segment.done(end == AudioTranscriptionService::UploadEnd::heard);
            const bool setAside = self && self->m_setAsideWhileRead.remove(path);
            // A phrase the service did not hear (it could not be reached, or answered with an error) is kept
            // as audio, as one the recogniser failed is, for a start that hears it.
            if (!setAside && (end == AudioTranscriptionService::UploadEnd::heard || !self ||
                              !self->keepFailed(segment)))
                QFile::remove(path);
            if (!self)
                return;
            if (setAside)
                console(QStringLiteral("A segment set aside during its transcription: its words come from "
                                       "the recording kept"));
            self->finishSegment();
        },
        segment.timestamp, segment.speakingDuration, segment.recording,
        // Set aside while it was uploaded: its recording is kept for later, which turns it into text then;
        // now its words would be typed, or written, a second time.
        [self, path] { return self && !self->m_setAsideWhileRead.contains(path); });
}

void AudioProcessingQueueService::finishSegment()
{
    // Transcripts of one recording come in the order of its segments: the end of the session lands between
    // this segment's words and the next one's, however far the recogniser lags behind the speech.
    if (m_current && m_current->endsSession)
        m_transcriptionService.endSessionOfSegment(m_current->recording);
    m_isCurrentlyProcessing = false;
    m_current.reset();
    // A fresh turn of the event loop, so a run of quick failures never nests.
    QMetaObject::invokeMethod(this, &AudioProcessingQueueService::processNextInQueue, Qt::QueuedConnection);
}

bool AudioProcessingQueueService::isOfRecording(const Segment& segment, quint64 recordingId)
{
    return !segment.isRecordingEnd && segment.recording && segment.recording->id == recordingId;
}

qsizetype AudioProcessingQueueService::segmentsOf(quint64 recordingId) const
{
    const auto belongs = [recordingId](const Segment& segment) {
        return isOfRecording(segment, recordingId);
    };
    return (m_current && belongs(*m_current) ? 1 : 0) +
           std::count_if(m_processingQueue.cbegin(), m_processingQueue.cend(), belongs);
}

QStringList AudioProcessingQueueService::setAside(quint64 recordingId, const QString& folder)
{
    const auto belongs = [recordingId](const Segment& segment) {
        return isOfRecording(segment, recordingId);
    };
    QStringList kept;
    QStringList paths;
    // The run of the one being transcribed keeps reading the file it opened.
    QString current;
    if (m_current && belongs(*m_current)) {
        current = m_current->audioUrl.toLocalFile();
        paths << current;
    }
    for (qsizetype i = 0; i < m_processingQueue.size();) {
        if (belongs(m_processingQueue.at(i)))
            paths << m_processingQueue.takeAt(i).audioUrl.toLocalFile();
        else
            ++i;
    }
    const bool folderMade = QDir().mkpath(folder);
    for (const QString& path : std::as_const(paths)) {
        const QString moved = folderMade ? moveInto(path, folder) : QString();
        if (!moved.isEmpty()) {
            kept << moved;
            // Its words come from the recording kept. One that could not be kept is still heard now, and
            // its words are written as they come.
            if (path == current)
                m_setAsideWhileRead.insert(path);
        } else {
            // Never left behind among the private recordings.
            console(QStringLiteral("Error: a segment could not be kept for later; it is deleted"));
            QFile::remove(path);
        }
    }
    updateQueueLength();
    return kept;
}

QString AudioProcessingQueueService::moveInto(const QString& path, const QString& folder)
{
    // Numbered on from the files already there (another recording's, set aside before): none is replaced.
    int number = 0;
    QString moved;
    do
        moved = folder + QStringLiteral("/%1.wav").arg(++number, 3, 10, QLatin1Char('0'));
    while (QFileInfo::exists(moved));
    if (QFile::rename(path, moved) || (QFile::copy(path, moved) && QFile::remove(path)))
        return moved;
    // What a move that failed (a full disk) began under the free name holds part of the voice at most.
    QFile::remove(moved);
    return {};
}

bool AudioProcessingQueueService::keepFailed(const Segment& segment)
{
    // A meeting's segment here is a copy: its recording is kept by the meeting's own keeper.
    if (m_failedFolder.isEmpty() || segment.done || !segment.recording || segment.recording->meeting)
        return false;
    // Set aside by a quit already.
    if (!QFileInfo::exists(segment.audioUrl.toLocalFile()))
        return false;
    const QString folder = m_failedFolder + u'/' +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss.zzz"));
    // Only the person may look into it: it holds their voice.
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!QFileInfo::exists(m_failedFolder) && QDir().mkpath(QFileInfo(m_failedFolder).absolutePath()))
        QDir().mkdir(m_failedFolder, owner);
    if (!QFileInfo::exists(folder))
        QDir().mkdir(folder, owner);
    const QString moved =
        QFileInfo(folder).isDir() ? moveInto(segment.audioUrl.toLocalFile(), folder) : QString();
    if (moved.isEmpty()) {
        console(QStringLiteral("Error: a phrase that was not transcribed could not be kept; it is deleted"));
        QDir().rmdir(folder);
        // Its message said it is kept.
        Q_EMIT failedPhraseLost();
        return false;
    }
    console(QStringLiteral("A phrase that was not transcribed is kept for the next start in ") + folder);
    return true;
}
