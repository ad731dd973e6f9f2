/*
 * Keeps the speech state of one recogniser: whether speech is heard, whether a phrase is in
 * progress, and when speech was last heard. The recogniser's two callbacks change that state and
 * then call onSpeechDetected or onSilenceDetected, so the owner finds it up to date.
 * startDetection resets the state before listening, and stopDetection clears it afterwards.
 */
#include "dictation/AudioSpeechDetectionService.h"

#include "dictation/TranscriptRouter.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"

TALVO_LOGGING_CATEGORY(lcAudioSpeechDetectionService, "AudioSpeechDetectionService");

AudioSpeechDetectionService::AudioSpeechDetectionService(SpeechDecoderFactory decoderFactory,
                                                         TranscriptRouter* router, QObject* parent)
    : QObject(parent)
    , m_recognizer(std::move(decoderFactory))
    , m_router(router)
{
    m_recognizer.onSpeechDetected = [this] {
        handleSpeechDetected();
    };
    m_recognizer.onSilenceDetected = [this](double unheardSeconds) {
        handleSilenceDetected(unheardSeconds);
    };
}

AudioSpeechDetectionService::~AudioSpeechDetectionService()
{
    // The callbacks go before the stop, so a report made while stopping cannot call into an object
    // that is being destroyed.
    m_recognizer.onSpeechDetected = nullptr;
    m_recognizer.onSilenceDetected = nullptr;
    m_recognizer.stopListening();
}

void AudioSpeechDetectionService::setSpeechDetected(bool detected)
{
    if (m_speechDetected == detected)
        return;
    m_speechDetected = detected;
    Q_EMIT isSpeechDetectedChanged(detected);
}

void AudioSpeechDetectionService::setLastSpeech(const QDateTime& time)
{
    // Validity is compared too, so a change between no time and a time is signalled even if the
    // two values compare equal.
    if (m_lastSpeech == time && m_lastSpeech.isValid() == time.isValid())
        return;
    m_lastSpeech = time;
    Q_EMIT lastSpeechDetectedTimeChanged(time);
}

void AudioSpeechDetectionService::setProcessing(bool processing)
{
    if (m_processing == processing)
        return;
    m_processing = processing;
    Q_EMIT isProcessingSpeechChanged(processing);
}

void AudioSpeechDetectionService::startDetection(CaptureSource* engine)
{
    // Already listening to this engine: what was heard so far (a phrase under way) stays.
    if (m_recognizer.isListeningTo(engine)) {
        Log::console(lcAudioSpeechDetectionService(),
                     QStringLiteral("🎤 Speech detection already listens to this engine"));
        return;
    }
    // Audio that reached the engine shortly before detection started counts as recent.
    setLastSpeech(Scheduler::shared().now().addMSecs(-300));
    setProcessing(false);
    setSpeechDetected(false);
    Log::console(lcAudioSpeechDetectionService(),
                 QStringLiteral("🎤 Starting speech detection with buffer offset"));
    m_recognizer.startListening(engine);
}

void AudioSpeechDetectionService::stopDetection()
{
    Log::console(lcAudioSpeechDetectionService(), QStringLiteral("🛑 Stopping speech detection"));
    // Stopped first, so that a report made during the stop cannot set the state again after it was
    // cleared.
    m_recognizer.stopListening();
    setLastSpeech(QDateTime());
    setProcessing(false);
    setSpeechDetected(false);
}

bool AudioSpeechDetectionService::hasRecentSpeech(double window) const
{
    if (!m_lastSpeech.isValid())
        return false;
    // Just after a speech report the time lies 3 seconds back, so a window of 2 gives false and
    // one of 5 gives true. The window's own length no longer counts as recent.
    const double elapsed = double(m_lastSpeech.msecsTo(Scheduler::shared().now())) / 1000.0;
    return elapsed < window;
}

void AudioSpeechDetectionService::handleSpeechDetected()
{
    // The phrase is dated a little before the recogniser noticed it, as the recogniser lags the voice.
    setLastSpeech(Scheduler::shared().now().addMSecs(-3000));
    setProcessing(true);
    setSpeechDetected(true);
    if (onSpeechDetected)
        onSpeechDetected();
}

void AudioSpeechDetectionService::handleSilenceDetected(double unheardSeconds)
{
    Log::console(lcAudioSpeechDetectionService(), QStringLiteral("🤫 Silence detected"));
    setSpeechDetected(false);
    // The router's session ends before the owner hears of the silence. During the owner's callback
    // isSpeechDetected is already false while isProcessingSpeech is still true, and the
    // last-speech time is kept, so the callback can still read it.
    if (m_router)
        m_router->endSession();
    if (onSilenceDetected)
        onSilenceDetected(unheardSeconds);
    setProcessing(false);
}
