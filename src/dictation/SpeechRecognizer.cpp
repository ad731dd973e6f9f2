#include "dictation/SpeechRecognizer.h"

#include "audio/CaptureSource.h"
#include "log/Log.h"
#include "speech/PocketSphinxDecoder.h"

#include <algorithm>

TALVO_LOGGING_CATEGORY(lcSpeechRecognizer, "SpeechRecognizer");

namespace {

void say(const QString& line)
{
    Log::console(lcSpeechRecognizer(), line);
}

} // namespace

std::unique_ptr<SpeechDecoder> SpeechRecognizer::defaultDecoder()
{
    return std::make_unique<PocketSphinxDecoder>();
}

SpeechRecognizer::SpeechRecognizer(SpeechDecoderFactory decoderFactory, QObject* parent)
    : QObject(parent)
    , m_decoder(decoderFactory ? decoderFactory() : defaultDecoder())
{
    connect(m_decoder.get(), &SpeechDecoder::partialResult, this, &SpeechRecognizer::handleResult);
    connect(m_decoder.get(), &SpeechDecoder::failed, this, &SpeechRecognizer::handleError);
    connect(m_decoder.get(), &SpeechDecoder::reached, this, &SpeechRecognizer::handleReached);
    logAuthorization();
}

SpeechRecognizer::~SpeechRecognizer()
{
    if (m_restartTimer)
        Scheduler::shared().cancel(m_restartTimer);
    stopListening();
}

bool SpeechRecognizer::isAuthorized() const
{
    return m_decoder->isAvailable();
}

void SpeechRecognizer::logAuthorization()
{
    // Speech detection is authorised exactly when its model is installed.
    say(isAuthorized() ? QStringLiteral("Speech recognition authorized")
                       : QStringLiteral("Speech recognition restricted on this device"));
}

bool SpeechRecognizer::isListeningTo(const CaptureSource* engine) const
{
    return m_listening && engine && m_engine.data() == engine && m_tap;
}

void SpeechRecognizer::setListening(bool listening)
{
    if (m_listening == listening)
        return;
    m_listening = listening;
    Q_EMIT isListeningChanged(listening);
}

void SpeechRecognizer::setSpeechDetected(bool detected)
{
    if (m_speechDetected == detected)
        return;
    m_speechDetected = detected;
    Q_EMIT isSpeechDetectedChanged(detected);
}

void SpeechRecognizer::setRecordingMode(std::optional<RecordingMode> mode)
{
    m_mode = mode;
    m_silenceThreshold = 1.5;
    const bool meeting = mode == RecordingMode::meetingTranscription;
    say((meeting ? QStringLiteral("🎙️ Set meeting silence threshold: ")
                 : QStringLiteral("🎙️ Set default silence threshold: ")) +
        QString::number(m_silenceThreshold, 'f', 1) + QStringLiteral(" seconds"));
    if (m_silenceFrom)
        startSilenceTimer();
}

void SpeechRecognizer::startListening(CaptureSource* engine)
{
    m_errorRestarts = 0;
    if (m_restartTimer) {
        Scheduler::shared().cancel(m_restartTimer);
        m_restartTimer = 0;
    }
    listen(engine);
}

void SpeechRecognizer::listen(CaptureSource* engine)
{
    if (!engine || !engine->isRunning()) {
        say(QStringLiteral("Cannot start listening - engine is not running"));
        return;
    }
    if (!isAuthorized()) {
        say(QStringLiteral("Speech recognition not authorized"));
        logAuthorization();
        return;
    }
    if (m_listening && m_engine == engine && m_tap) {
        say(QStringLiteral("Already listening with valid task"));
        return;
    }
    stopListening();
    m_engine = engine;
    m_tap = connect(engine, &CaptureSource::audio, m_decoder.get(), &SpeechDecoder::feed);
    m_decoder->start();
    setListening(true);
}

void SpeechRecognizer::stopListening()
{
    // A restart armed by an earlier recogniser error must not bring listening back after a stop.
    if (m_restartTimer) {
        Scheduler::shared().cancel(m_restartTimer);
        m_restartTimer = 0;
    }
    cancelSilenceWait();
    if (m_tap) {
        disconnect(m_tap);
        m_tap = {};
        say(QStringLiteral("Removed input tap for speech recognition"));
    }
    if (m_listening) {
        m_decoder->stop();
        say(QStringLiteral("Ended recognition request"));
        say(QStringLiteral("Cancelled recognition task"));
    }
    m_engine = nullptr;
    setListening(false);
    setSpeechDetected(false);
    say(QStringLiteral("Speech recognition stopped and all resources cleaned up"));
}

void SpeechRecognizer::startSilenceTimer()
{
    if (m_silenceTimer)
        Scheduler::shared().cancel(m_silenceTimer);
    m_silenceFrom = m_decoder->reachedSeconds();
    m_silenceTimer = Scheduler::shared().after(m_silenceThreshold, this, [this] {
        m_silenceTimer = 0;
        // Decoding runs behind the microphone on a busy machine: the audio of these seconds is still
        // queued to the decoder and may hold words. It judges them when it gets there.
        if (m_decoder->fedSeconds() >= *m_silenceFrom + m_silenceThreshold)
            return;
        reportSilence();
    });
}

void SpeechRecognizer::cancelSilenceWait()
{
    if (m_silenceTimer)
        Scheduler::shared().cancel(m_silenceTimer);
    m_silenceTimer = 0;
    m_silenceFrom.reset();
}

void SpeechRecognizer::handleReached(double seconds)
{
    // The silence is measured in the audio decoded, not on the clock: a decoder that lags behind the
    // microphone, or catches up after lagging, hands over the pause after a phrase slower or faster than it
    // was spoken. It is told as soon as the decoded audio shows it, however much audio still waits.
    if (m_silenceFrom && seconds >= *m_silenceFrom + m_silenceThreshold)
        reportSilence();
}

double SpeechRecognizer::unheardSeconds() const
{
    return std::max(0.0, m_decoder->fedSeconds() - m_decoder->reachedSeconds());
}

void SpeechRecognizer::reportSilence()
{
    cancelSilenceWait();
    if (!m_speechDetected)
        return;
    setSpeechDetected(false);
    // The phrase is over: the next one starts a fresh utterance, which bounds decoding time and memory.
    if (m_listening)
        m_decoder->restartUtterance();
    if (onSilenceDetected)
        onSilenceDetected(unheardSeconds());
}

void SpeechRecognizer::handleResult(const QStringList& words)
{
    if (!m_listening || words.isEmpty())
        return;
    m_errorRestarts = 0;
    startSilenceTimer();
    if (m_speechDetected)
        return;
    setSpeechDetected(true);
    if (onSpeechDetected)
        onSpeechDetected();
}

void SpeechRecognizer::handleError(const Error& error)
{
    say(QStringLiteral("Speech recognition error: ") + error.message);
    QPointer<CaptureSource> engine = m_engine;
    const bool wasSpeaking = m_speechDetected;
    stopListening();
    // A phrase that was under way ends here, so the recording is still cut at this point.
    if (wasSpeaking && onSilenceDetected)
        onSilenceDetected(0);
    if (!engine || m_errorRestarts >= maxErrorRestarts) {
        if (engine)
            Log::warning(lcSpeechRecognizer(),
                         QStringLiteral("Speech detection stays off after %1 restarts").arg(m_errorRestarts));
        return;
    }
    ++m_errorRestarts;
    say(QStringLiteral("Restarting speech recognition after an error (attempt %1 of %2)")
            .arg(m_errorRestarts)
            .arg(maxErrorRestarts));
    m_restartTimer = Scheduler::shared().after(0.5, this, [this, engine] {
        m_restartTimer = 0;
        if (engine)
            listen(engine);
    });
}
