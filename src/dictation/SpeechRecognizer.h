#pragma once

#include "dictation/RecordingMode.h"
#include "scheduler/Scheduler.h"
#include "speech/SpeechDecoder.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class CaptureSource;

// Speech and silence on the microphone, told apart by a streaming recogniser: any partial result with a
// word is speech, and `silenceThreshold` seconds without one after speech is a silence. The recogniser's
// words themselves are not used. Decoding runs off the main thread; everything here runs on it. Those
// seconds are counted in the audio decoded where the decoder tells how far it has got, as it may run behind
// the microphone; on the clock otherwise. A silence is told with the seconds of audio the microphone gave
// after it that the decoder has not heard yet, so that the recording is cut at the silence itself. The
// recogniser names a new phrase's first word some tenths of a second into it (and may not change its
// hypothesis for a while as a phrase goes on), so a silence can be told while sound goes on: that sound goes
// with what follows too, and the cut falls in the pause before it.
class SpeechRecognizer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(bool isSpeechDetected READ isSpeechDetected NOTIFY isSpeechDetectedChanged)

public:
    static constexpr int maxErrorRestarts = 3;
    // Audio from this loudness on (-40 dBFS on the level meter's scale) is sound; below, a pause.
    static constexpr double soundLevel = 1.0 / 3.0;
    // The quiet that counts as the pause between two phrases, where a cut may be moved back to.
    static constexpr double pauseSeconds = 0.5;
    // Quiet this long just before a cut is a gap after the sound (a word's own stops are shorter).
    static constexpr double gapSeconds = 0.15;
    // At most this much of the pause goes before the next phrase when the cut is moved back.
    static constexpr double leadInSeconds = 0.5;
    // A silence told while sound goes on, with no pause to cut in, waits for the sound to end: looked at
    // again this often, for this long at most.
    static constexpr double recheckSeconds = 0.1;
    static constexpr double maxPostponeSeconds = 1.5;

    explicit SpeechRecognizer(SpeechDecoderFactory decoderFactory = {}, QObject* parent = nullptr);
    ~SpeechRecognizer() override;

    // The process's default decoder: PocketSphinx with the installed English model.
    static std::unique_ptr<SpeechDecoder> defaultDecoder();

    bool isListening() const { return m_listening; }
    // Listening to `engine` now (an engine stopped since is not listened to).
    bool isListeningTo(const CaptureSource* engine) const;
    bool isSpeechDetected() const { return m_speechDetected; }
    double silenceThreshold() const { return m_silenceThreshold; }
    std::optional<RecordingMode> currentRecordingMode() const { return m_mode; }
    bool isAuthorized() const;

    void setRecordingMode(std::optional<RecordingMode> mode);
    // Listens to `engine`, which must be running; listening again to the same engine changes nothing.
    void startListening(CaptureSource* engine);
    void stopListening();
    void startSilenceTimer();

    std::function<void()> onSpeechDetected;
    // The phrase is over; `unheardSeconds` of the newest audio came after the silence and belong to what
    // follows it.
    std::function<void(double unheardSeconds)> onSilenceDetected;

Q_SIGNALS:
    void isListeningChanged(bool listening);
    void isSpeechDetectedChanged(bool detected);

private:
    void listen(CaptureSource* engine);
    void hear(const QByteArray& pcm);
    // Where to cut instead of `cutSample` (counted in the audio heard): when sound goes on there, in the
    // pause before that sound; none when no pause came since the last cut. Else `cutSample`.
    std::optional<qint64> cutInThePause(qint64 cutSample) const;
    void handleResult(const QStringList& words);
    void handleError(const Error& error);
    void handleReached(double seconds);
    void reportSilence();
    double unheardSeconds() const;
    void cancelSilenceWait();
    void setListening(bool listening);
    void setSpeechDetected(bool detected);
    void logAuthorization();

    std::unique_ptr<SpeechDecoder> m_decoder;
    QPointer<CaptureSource> m_engine;
    QMetaObject::Connection m_tap;
    bool m_listening = false;
    bool m_speechDetected = false;
    double m_silenceThreshold = 1.5;
    std::optional<RecordingMode> m_mode;
    Scheduler::TimerId m_silenceTimer = 0;
    // Where in the decoder's audio the running silence wait began.
    std::optional<double> m_silenceFrom;
    Scheduler::TimerId m_restartTimer = 0;
    int m_errorRestarts = 0;
    // Loudness of the newest audio heard, one entry per 10 ms frame; the first is frame `m_firstFrame`.
    std::deque<bool> m_loudFrames;
    qint64 m_firstFrame = 0;
    qint64 m_heardSamples = 0;
    // Where the last cut fell, in the audio heard.
    qint64 m_lastCut = 0;
    // Where the silence told while sound went on was, in the audio heard.
    std::optional<qint64> m_postponedFrom;
    QByteArray m_partialFrame;
};
