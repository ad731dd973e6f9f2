/*
 * Plays prepared samples as if a microphone were hearing them, driven by the shared scheduler's
 * clock. start() notes the clock's current sample position in m_next, and a repeating timer then
 * emits whatever lies between m_next and the present. Block length follows the clock, so a late
 * tick gives a longer block and not a gap.
 */
#include "audio/FileCaptureSource.h"

#include "audio/WavReader.h"

#include <cmath>

FileCaptureSource::FileCaptureSource(QByteArray pcm, double origin, QObject* parent)
    : CaptureSource(parent)
    , m_pcm(std::move(pcm))
    , m_origin(origin)
{}

FileCaptureSource::~FileCaptureSource()
{
    stop();
}

Result<std::unique_ptr<FileCaptureSource>> FileCaptureSource::fromWav(const QString& path, double origin)
{
    auto wav = WavReader::read(path);
    if (!wav)
        return std::unexpected(wav.error());
    if (wav->sampleRate != sampleRate || wav->channels != channelCount)
        return makeError(QStringLiteral("FileCaptureSource"), int(FileCaptureSourceError::wrongFormat),
                         QStringLiteral("%1 is %2 Hz with %3 channels; 16000 Hz mono is needed")
                             .arg(path)
                             .arg(wav->sampleRate)
                             .arg(wav->channels));
    return std::make_unique<FileCaptureSource>(wav->pcm, origin);
}

qint64 FileCaptureSource::sampleIndexNow() const
{
    const double elapsed = Scheduler::shared().uptime() - m_origin;
    // Before the origin the index is held at 0, so deliver() has nothing to send until the
    // recording begins. With origin 5.0 and uptime 5.1 the index is 1600.
    return std::max<qint64>(0, qint64(std::llround(elapsed * sampleRate)));
}

Result<void> FileCaptureSource::start()
{
    if (isRunning())
        return {};
    if (m_startError)
        return std::unexpected(*m_startError);
    m_next = sampleIndexNow();
    m_timer = Scheduler::shared().every(blockSeconds, this, [this] { deliver(); });
    return {};
}

void FileCaptureSource::stop()
{
    if (m_timer == 0)
        return;
    Scheduler::shared().cancel(m_timer);
    m_timer = 0;
}

void FileCaptureSource::breakStream(const Error& error)
{
    // Stopping first means isRunning() is already false when listeners hear the failure.
    stop();
    Q_EMIT failed(error);
}

void FileCaptureSource::deliver()
{
    const qint64 until = sampleIndexNow();
    if (until <= m_next)
        return;
    const qint64 total = m_pcm.size() / bytesPerSample;
    QByteArray block;
    block.reserve((until - m_next) * bytesPerSample);
    if (m_next < total) {
        const qint64 end = std::min(until, total);
        block.append(m_pcm.constData() + m_next * bytesPerSample, (end - m_next) * bytesPerSample);
    }
    // Silence fills what the samples do not cover: with 1000 samples left of a 1600-sample block,
    // 2000 bytes are copied and 1200 zero bytes follow.
    block.append(QByteArray((until - m_next) * bytesPerSample - block.size(), '\0'));
    m_next = until;
    Q_EMIT audio(block);
}
