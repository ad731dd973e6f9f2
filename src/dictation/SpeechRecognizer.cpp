#include "dictation/SpeechRecognizer.h"

#include "audio/AudioLevelMeter.h"
#include "audio/CaptureSource.h"
#include "log/Log.h"
#include "speech/PocketSphinxDecoder.h"

#include <algorithm>
#include <cmath>

TALVO_LOGGING_CATEGORY(lcSpeechRecognizer, "SpeechRecognizer");

namespace {

constexpr qint64 sampleRate = 16000;
constexpr qint64 frameSamples = sampleRate / 100;
// How much of the newest audio's loudness is remembered: the sound and the pause a cut may look back over.
constexpr qint64 rememberedFrames = 3000;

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
    // A new stream: what was heard before is not the audio just before a cut in it.
    m_loudFrames.clear();
    m_firstFrame = 0;
    m_heardSamples = 0;
    m_lastCut = 0;
    m_partialFrame.clear();
    m_tap = connect(engine, &CaptureSource::audio, this, &SpeechRecognizer::hear);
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
    m_postponedFrom.reset();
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
    m_postponedFrom.reset();
}

void SpeechRecognizer::handleReached(double seconds)
{
    // The silence is measured in the audio decoded, not on the clock: a decoder that lags behind the
    // microphone, or catches up after lagging, hands over the pause after a phrase slower or faster than it
    // was spoken. It is told as soon as the decoded audio shows it, however much audio still waits.
    if (m_silenceFrom && seconds >= *m_silenceFrom + m_silenceThreshold)
        reportSilence();
}

void SpeechRecognizer::hear(const QByteArray& pcm)
{
    // Measured before the decoder has it: the cut looks back from where the decoder will have got to.
    m_partialFrame += pcm;
    const qsizetype frameBytes = 2 * frameSamples;
    qsizetype at = 0;
    for (; at + frameBytes <= m_partialFrame.size(); at += frameBytes)
        m_loudFrames.push_back(AudioLevelMeter::levelOf(m_partialFrame.mid(at, frameBytes)) >= soundLevel);
    m_partialFrame.remove(0, at);
    while (qint64(m_loudFrames.size()) > rememberedFrames) {
        m_loudFrames.pop_front();
        ++m_firstFrame;
    }
    m_heardSamples += pcm.size() / 2;
    m_decoder->feed(pcm);
}

std::optional<qint64> SpeechRecognizer::cutInThePause(qint64 cutSample) const
{
    const qint64 cutFrame = cutSample / frameSamples;
    const qint64 lastFrame = m_firstFrame + qint64(m_loudFrames.size());
    // Only back to the last cut: what came before it is in an earlier file already.
    const qint64 firstFrame = std::max(m_firstFrame, (m_lastCut + frameSamples - 1) / frameSamples);
    if (cutFrame > lastFrame || cutFrame <= firstFrame)
        return cutSample;
    const auto loud = [this](qint64 frame) {
        return m_loudFrames[std::size_t(frame - m_firstFrame)];
    };
    // Without any sound heard since the last cut there is nothing to place the cut by.
    bool soundHeard = false;
    for (qint64 frame = firstFrame; frame < lastFrame && !soundHeard; ++frame)
        soundHeard = loud(frame);
    if (!soundHeard)
        return cutSample;
    // A cut a moment after the sound ended is in a gap already: nothing of the word before it comes after it.
    const auto gapFrames = qint64(gapSeconds * 100);
    bool soundAtTheCut = false;
    for (qint64 frame = cutFrame - 1; frame >= std::max(firstFrame, cutFrame - gapFrames); --frame)
        soundAtTheCut = soundAtTheCut || loud(frame);
    if (!soundAtTheCut) {
        // In a pause: the cut goes a little back into it, so a word that begins right after it (the
        // recogniser has not heard it yet) still has quiet before it in the next file.
        qint64 quiet = 0;
        const auto leadFrames = qint64(leadInSeconds * 100);
        for (qint64 frame = cutFrame - 1; frame >= firstFrame && quiet < 2 * leadFrames && !loud(frame);
             --frame)
            ++quiet;
        return cutSample - quiet / 2 * frameSamples;
    }
    // The sound goes on up to the cut: the words of a phrase the recogniser has not named (yet). They go with
    // what follows, from the pause before them.
    const auto pauseFrames = qint64(pauseSeconds * 100);
    qint64 soundStart = cutFrame;
    qint64 quiet = 0;
    qint64 frame = cutFrame - 1;
    for (; frame >= firstFrame; --frame) {
        if (loud(frame)) {
            soundStart = frame;
            quiet = 0;
        } else if (++quiet >= pauseFrames) {
            break;
        }
    }
    if (quiet < pauseFrames)
        return std::nullopt; // no pause since the last cut
    // The whole pause, as far as it goes: the cut goes into its middle, no further back than the lead-in
    // before the sound.
    for (--frame; frame >= firstFrame && !loud(frame); --frame)
        ++quiet;
    const qint64 lead = std::min(quiet / 2, qint64(leadInSeconds * 100));
    return std::min(cutSample, (soundStart - lead) * frameSamples);
}

double SpeechRecognizer::unheardSeconds() const
{
    return std::max(0.0, m_decoder->fedSeconds() - m_decoder->reachedSeconds());
}

void SpeechRecognizer::reportSilence()
{
    if (!m_speechDetected) {
        cancelSilenceWait();
        return;
    }
    const double unheard = unheardSeconds();
    const qint64 cut = m_heardSamples - qint64(std::llround(unheard * sampleRate));
    std::optional<qint64> at = cutInThePause(cut);
    if (!at) {
        // Sound goes on where the phrase would end, with no pause before it since the last cut: the phrase
        // ends once the sound does, or after a while at most (a noisy room).
        if (!m_postponedFrom)
            m_postponedFrom = cut;
        if (cut - *m_postponedFrom < qint64(maxPostponeSeconds * sampleRate)) {
            if (m_silenceTimer)
                Scheduler::shared().cancel(m_silenceTimer);
            m_silenceTimer = Scheduler::shared().after(recheckSeconds, this, [this] {
                m_silenceTimer = 0;
                reportSilence();
            });
            return;
        }
        at = cut;
    }
    cancelSilenceWait();
    setSpeechDetected(false);
    // The phrase is over: the next one starts a fresh utterance, which bounds decoding time and memory.
    if (m_listening)
        m_decoder->restartUtterance();
    m_lastCut = *at;
    if (onSilenceDetected)
        onSilenceDetected(unheard + double(cut - *at) / sampleRate);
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
