/*
 * Turns a stream of the sound module into blocks of whole samples and notices when that stream
 * dies. start() opens the stream and hangs two callbacks on it: readable data goes through
 * readAvailable() and m_samples to the audio signal, and a broken stream goes to fail(). A
 * repeating timer runs checkDelivery(), which ends in the same fail() when nothing arrives for too
 * long.
 */
#include "audio/QtCaptureSource.h"

#include "audio/SoundModule.h"
#include "audio/SoundSystem.h"
#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcQtCaptureSource, "QtCaptureSource");

namespace {

// Qt's code for a stream's input/output error, which a stalled stream is reported as.
constexpr int streamIOError = 2;

} // namespace

QtCaptureSource::QtCaptureSource(QObject* parent)
    : CaptureSource(parent)
{}

QtCaptureSource::~QtCaptureSource()
{
    stop();
}

QString QtCaptureSource::errorMessage(QtCaptureSourceError error, const QString& detail)
{
    switch (error) {
    case QtCaptureSourceError::noMicrophone:
        return tr("No microphone is available. Check that the sound server (PulseAudio or PipeWire) "
                  "is running and that an input device is connected.");
    case QtCaptureSourceError::notOpened:
        return tr("The microphone \"%1\" could not be opened.").arg(detail);
    case QtCaptureSourceError::noSoundModule:
        // SoundModule::problem() is already a complete sentence, so it is passed on unchanged.
        return detail;
    }
    return detail;
}

Result<void> QtCaptureSource::start()
{
    if (isRunning())
        return {};
    // A stream that ended by itself is still held here, perhaps with its timer, and both must go
    // before new ones are made.
    stop();

    SoundSystem* sound = SoundModule::system();
    if (!sound)
        return makeError(QStringLiteral("QtCaptureSource"), int(QtCaptureSourceError::noSoundModule),
                         errorMessage(QtCaptureSourceError::noSoundModule, SoundModule::problem()));
    // Half a sample left from the previous stream would shift every sample of the new one by a
    // byte.
    m_samples.clear();
    // 100 ms of buffer keeps the latency of speech detection low without risking overruns.
    const SoundSystem::StreamFormat format{sampleRate, channelCount, sampleRate * bytesPerSample / 10};
    SoundSystem::StreamEvents events;
    events.readable = [this] {
        readAvailable();
    };
    events.broke = [this](int code) {
        Log::warning(lcQtCaptureSource(),
                     QStringLiteral("Microphone stream stopped with error %1").arg(code));
        fail(code);
    };
    SoundSystem::Opened opened = sound->openMicrophone(format, std::move(events));
    if (opened.noMicrophone)
        return makeError(QStringLiteral("QtCaptureSource"), int(QtCaptureSourceError::noMicrophone),
                         errorMessage(QtCaptureSourceError::noMicrophone));
    m_description = opened.description;
    // The description is stored before this check, so the message can name the device that failed.
    // A code of 0 says nothing, and notOpened takes its place.
    if (!opened.stream)
        return makeError(QStringLiteral("QtCaptureSource"),
                         opened.code == 0 ? int(QtCaptureSourceError::notOpened) : opened.code,
                         errorMessage(QtCaptureSourceError::notOpened, m_description));
    m_stream = std::move(opened.stream);
    m_delivered = false;
    m_soundBegan = false;
    m_silentSeconds = 0;
    m_deliveryCheck = Scheduler::shared().every(kStallSeconds, this, [this] { checkDelivery(); });
    return {};
}

void QtCaptureSource::stop()
{
    if (m_deliveryCheck != 0)
        Scheduler::shared().cancel(m_deliveryCheck);
    m_deliveryCheck = 0;
    m_stream.reset();
}

bool QtCaptureSource::isRunning() const
{
    return m_stream && m_stream->isActive();
}

void QtCaptureSource::readAvailable()
{
    // There is no stream to read before start() has stored it or after stop() has dropped it.
    if (!m_stream)
        return;
    const QByteArray read = m_stream->readAll();
    if (!read.isEmpty()) {
        m_delivered = true;
        m_soundBegan = true;
    }
    const QByteArray data = m_samples.take(read);
    if (!data.isEmpty())
        Q_EMIT audio(data);
}

void QtCaptureSource::checkDelivery()
{
    // Runs every 2 s and asks only whether bytes came since the last run. Once sound has begun, a
    // single empty interval is a failure, noticed 2 to 4 s after the last bytes. Before that, the
    // runs at 2, 4, 6 and 8 s pass and the one at 10 s fails.
    if (m_delivered || !m_stream) {
        m_delivered = false;
        m_silentSeconds = 0;
        return;
    }
    m_silentSeconds += kStallSeconds;
    if (!m_soundBegan && m_silentSeconds < kFirstSoundSeconds)
        return;
    Log::warning(lcQtCaptureSource(),
                 QStringLiteral("Microphone stream delivered no sound for %1 s").arg(m_silentSeconds));
    fail(streamIOError);
}

// Cancels the check but keeps m_stream. A stalled stream may still call itself active, and start()
// would then answer success without reopening, so call stop() first.
void QtCaptureSource::fail(int code)
{
    // Told once: the stream is left to whoever rebuilds it.
    if (m_deliveryCheck != 0)
        Scheduler::shared().cancel(m_deliveryCheck);
    m_deliveryCheck = 0;
    Q_EMIT failed(
        Error{QStringLiteral("QtCaptureSource"), code, tr("The microphone stream stopped unexpectedly.")});
}
