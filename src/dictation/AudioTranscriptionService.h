#pragma once

#include "dictation/RecordingOrigin.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class SpeechToTextUploader;
class TranscriptionResultHandler;
class WhisperManager;

// The junction between recorded audio and the transcript router. It keeps the transcription settings (local
// speech model on or off, recognition language), transcribes single files with the local recogniser or the
// speech-to-text service, and hands every transcript of the dictation stack on to the router.
class AudioTranscriptionService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool useLocalWhisperModel READ useLocalWhisperModel NOTIFY useLocalWhisperModelChanged)
    Q_PROPERTY(QString accumulatedText READ accumulatedText NOTIFY accumulatedTextChanged)

public:
    AudioTranscriptionService(WhisperManager& whisperManager, TranscriptionResultHandler& resultHandler,
                              QObject* parent = nullptr);
    ~AudioTranscriptionService() override;

    bool useLocalWhisperModel() const { return m_useLocalWhisperModel; }
    QString accumulatedText() const { return m_accumulatedText; }
    QString selectedLanguage() const { return m_selectedLanguage; }
    WhisperManager& whisperManager() const { return m_whisperManager; }
    SpeechToTextUploader& uploader() const { return *m_uploader; }

    // Transcribes one WAV file of `recording` and deletes it afterwards, whatever the outcome; the
    // transcript goes where the recording's words go.
    void processAudioFile(const QUrl& audioUrl, const RecordingOrigin& recording);
    // How an upload ended: a transcript came back; a reply came without one (an error's); or no reply came
    // at all (the service could not be reached, or the file could not be read). Only the first heard the
    // audio.
    enum class UploadEnd
    {
        heard,
        notHeard,
        notReached,
    };
    // Sends a file to the speech-to-text service and hands a received transcript on; `completion` runs when
    // the exchange is over, also after a failure, told how it ended (a reply without a transcript, as an
    // error's, is handed on as an empty transcript). The transcript carries `timestamp` (else the reply
    // time). With `stillWanted`, a transcript is handed on only if it says so as the reply comes.
    void uploadAudioFile(const QUrl& audioUrl, std::function<void(UploadEnd)> completion,
                         const std::optional<QDateTime>& timestamp = std::nullopt,
                         std::optional<double> speakingDuration = std::nullopt,
                         const std::optional<RecordingOrigin>& recording = std::nullopt,
                         std::function<bool()> stillWanted = {});
    // `recording`: the recording the words come from, when known.
    void handleTranscriptionResult(const QString& text, const std::optional<QDateTime>& timestamp,
                                   bool partial, std::optional<double> speakingDuration = std::nullopt,
                                   const std::optional<RecordingOrigin>& recording = std::nullopt);
    // A segment of `recording` cut at a silence has been handed on: the speaking session it ended is over.
    void endSessionOfSegment(const std::optional<RecordingOrigin>& recording);
    // Whether audio recorded now belongs to a meeting.
    bool isRecordingForMeeting() const;
    void clearAccumulatedText();

Q_SIGNALS:
    void useLocalWhisperModelChanged();
    void accumulatedTextChanged();
    // An upload to the speech-to-text service did not get through.
    void speechServiceUnreachable(const QString& detail);
    // The speech-to-text service answered an upload without a transcript (an error's answer).
    void speechServiceFailed();

private:
    void handleUserDefaultsChanged(const QString& key);
    void setAccumulatedText(const QString& text);

    WhisperManager& m_whisperManager;
    TranscriptionResultHandler& m_resultHandler;
    SpeechToTextUploader* m_uploader = nullptr;
    bool m_useLocalWhisperModel = true;
    QString m_accumulatedText;
    QString m_selectedLanguage;
};
