/*
 * Gets text from recorded audio and passes it to the result handler. processAudioFile chooses
 * between the local recogniser and an upload, and falls back to the upload when the recogniser
 * turns out not to be ready. Both ways meet in handleTranscriptionResult, which keeps partial text
 * in m_accumulatedText and hands final text on. The answers come through callbacks that may
 * outlive this object, so they hold a guarded pointer to it and check it before use.
 */
#include "dictation/AudioTranscriptionService.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/SpeechToTextUploader.h"
#include "dictation/TranscriptionResultHandler.h"
#include "dictation/WhisperManager.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"

#include <QFile>
#include <QPointer>

TALVO_LOGGING_CATEGORY(lcAudioTranscriptionService, "AudioTranscriptionService")

namespace {

void console(const QString& line)
{
    Log::console(lcAudioTranscriptionService(), line);
}

} // namespace

AudioTranscriptionService::AudioTranscriptionService(WhisperManager& whisperManager,
                                                     TranscriptionResultHandler& resultHandler,
                                                     QObject* parent)
    : QObject(parent)
    , m_whisperManager(whisperManager)
    , m_resultHandler(resultHandler)
    , m_uploader(new SpeechToTextUploader(this))
    , m_selectedLanguage(UserDefaults::shared().get(DefaultsKeys::selectedLanguage))
{
    // The local speech model is switched on at every start.
    UserDefaults::shared().set(DefaultsKeys::useLocalWhisperModel, true);
    // The setting is written before the change handler is connected, so the handler does not see
    // that write and the model has to be enabled here. m_useLocalWhisperModel already starts as
    // true, which matches.
    m_whisperManager.enableLocalModel();

    connect(&UserDefaults::shared(), &UserDefaults::changed, this,
            &AudioTranscriptionService::handleUserDefaultsChanged);
    NotificationCenter::defaultCenter().observe(
        QStringLiteral("SelectedLanguageChanged"), this, [this](const Notification& notification) {
            const QVariant language = notification.userInfo.value(QStringLiteral("language"));
            // A notification without a language string leaves the current language as it is.
            if (language.typeId() != QMetaType::QString)
                return;
            m_selectedLanguage = language.toString();
            console(QStringLiteral("Language changed to: ") + m_selectedLanguage);
        });
}

AudioTranscriptionService::~AudioTranscriptionService() = default;

void AudioTranscriptionService::handleUserDefaultsChanged(const QString& key)
{
    if (key != DefaultsKeys::useLocalWhisperModel.key)
        return;
    const bool enabled = UserDefaults::shared().get(DefaultsKeys::useLocalWhisperModel);
    // Writing the same value again must not enable or disable the model a second time, nor emit
    // the signal.
    if (enabled == m_useLocalWhisperModel)
        return;
    // The field changes before the signal, so a slot that reads the property gets the new value.
    m_useLocalWhisperModel = enabled;
    Q_EMIT useLocalWhisperModelChanged();
    if (enabled)
        m_whisperManager.enableLocalModel();
    else
        m_whisperManager.disableLocalModel();
}

void AudioTranscriptionService::processAudioFile(const QUrl& audioUrl, const RecordingOrigin& recording)
{
    console(QStringLiteral("Processing audio file..."));
    const QString path = audioUrl.toLocalFile();
    // The setting alone is not enough: while the model is still not ready, the file goes to the
    // service instead of waiting.
    if (m_useLocalWhisperModel && m_whisperManager.isReady()) {
        QPointer<AudioTranscriptionService> self(this);
        m_whisperManager.transcribe(
            path, recording.meeting, m_selectedLanguage,
            [self, path, audioUrl, recording](const Result<QString>& result) {
                // Readiness can be lost between the check above and the answer. Just this kind of
                // error leads to an upload; another error is logged and the file is deleted. The
                // early return matters: the upload still needs the file, so its completion deletes
                // it.
                if (self && !result && WhisperManager::isReadinessError(result.error())) {
                    console(
                        QStringLiteral("Recogniser not ready, sending the recording to the speech-to-text "
                                       "service"));
                    self->uploadAudioFile(
                        audioUrl, [path](UploadEnd) { QFile::remove(path); }, std::nullopt, std::nullopt,
                        recording);
                    return;
                }
                if (self) {
                    if (result)
                        self->handleTranscriptionResult(*result, Scheduler::shared().now(), false,
                                                        std::nullopt, recording);
                    else
                        console(QStringLiteral("Transcription error: ") +
                                WhisperManager::describeForLog(result.error()));
                }
                // Reached after a transcript, after an error that is not about readiness, and when
                // the service is gone. In that last case the transcript is dropped, but the file
                // does not stay behind.
                QFile::remove(path);
            });
        return;
    }
    // The upload's completion ignores how it ended and deletes the file, so a failed upload is not
    // tried again from here.
    uploadAudioFile(
        audioUrl, [path](UploadEnd) { QFile::remove(path); }, std::nullopt, std::nullopt, recording);
}

// Maps the outcome of an exchange to an UploadEnd, emits a signal for a failed one and hands on
// the text. `completion` is called without a check, so it must not be empty: calling an empty
// std::function throws. `stillWanted` may be empty, which counts as yes.
void AudioTranscriptionService::uploadAudioFile(const QUrl& audioUrl,
                                                std::function<void(UploadEnd)> completion,
                                                const std::optional<QDateTime>& timestamp,
                                                std::optional<double> speakingDuration,
                                                const std::optional<RecordingOrigin>& recording,
                                                std::function<bool()> stillWanted)
{
    QPointer<AudioTranscriptionService> self(this);
    m_uploader->upload(audioUrl.toLocalFile(), [self, completion = std::move(completion), timestamp,
                                                speakingDuration, recording,
                                                stillWanted = std::move(stillWanted)](
                                                   const SpeechToTextUploader::Outcome& outcome) {
        // This value stands for a reply without a transcript; the branches below replace it in the
        // other cases.
        UploadEnd end = UploadEnd::notHeard;
        // An unreadable file counts as not reached, but no signal is emitted for it, since the
        // service is not to blame.
        if (outcome.readError) {
            console(QStringLiteral("Error reading audio file: ") + *outcome.readError);
            end = UploadEnd::notReached;
        } else if (outcome.transportError) {
            console(QStringLiteral("Error sending audio: ") + *outcome.transportError);
            end = UploadEnd::notReached;
            if (self)
                Q_EMIT self->speechServiceUnreachable(*outcome.transportError);
        } else {
            const std::optional<QString> found = outcome.transcript();
            if (found) {
                end = UploadEnd::heard;
            } else {
                console(QStringLiteral("Error: the speech-to-text service answered without a transcript"));
                if (self)
                    Q_EMIT self->speechServiceFailed();
            }
            // `end` is already settled here: a transcript counts as heard even if it is no longer
            // wanted or this service is gone. A reply with a body but no transcript goes on as an
            // empty string; one without a body hands on nothing.
            if (outcome.body && self) {
                const QString transcript = found.value_or(QString());
                Log::userContent(lcAudioTranscriptionService(),
                                 QStringLiteral("Transcription received: ") + transcript);
                // Asked when the reply comes and not when the upload starts, so the caller can
                // change its mind during the exchange.
                if (!stillWanted || stillWanted())
                    self->handleTranscriptionResult(transcript, timestamp.value_or(Scheduler::shared().now()),
                                                    false, speakingDuration, recording);
            }
        }
        // The transcript is handed on before the file goes.
        completion(end);
    });
}

void AudioTranscriptionService::handleTranscriptionResult(const QString& text,
                                                          const std::optional<QDateTime>& timestamp,
                                                          bool partial,
                                                          std::optional<double> speakingDuration,
                                                          const std::optional<RecordingOrigin>& recording)
{
    Log::userContent(lcAudioTranscriptionService(),
                     QStringLiteral("🔴 AudioTranscriptionService.handleTranscriptionResult called with: \"") +
                         text + u'"');
    // Partial text replaces the earlier partial text instead of being added to it, and it does not
    // reach the result handler.
    if (partial) {
        setAccumulatedText(text);
        return;
    }
    // After a partial "hello" and a final "hello world", the handler gets "hello world" while
    // accumulatedText still reads "hello"; it is emptied once the handler returns.
    m_resultHandler.processTranscription(text, timestamp, false, speakingDuration, recording);
    setAccumulatedText(QString());
}

void AudioTranscriptionService::endSessionOfSegment(const std::optional<RecordingOrigin>& recording)
{
    m_resultHandler.endSessionOfSegment(recording);
}

bool AudioTranscriptionService::isRecordingForMeeting() const
{
    return m_resultHandler.isInMeetingMode();
}

void AudioTranscriptionService::clearAccumulatedText()
{
    setAccumulatedText(QString());
}

void AudioTranscriptionService::setAccumulatedText(const QString& text)
{
    // Clearing text that is already empty emits nothing, so a final result without partial ones
    // before it causes no signal.
    if (m_accumulatedText == text)
        return;
    m_accumulatedText = text;
    Q_EMIT accumulatedTextChanged();
}
