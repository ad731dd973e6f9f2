#pragma once

#include "audio/CaptureSource.h"
#include "scheduler/Scheduler.h"

#include <optional>

// Failures of preparing the samples, as `Error` values of the domain "FileCaptureSource"; a file that cannot
// be read reports the reader's error.
enum class FileCaptureSourceError
{
    wrongFormat = 1,
};

// A microphone that plays prepared samples on the scheduler's clock: the recording "starts playing" at the
// given uptime and, like a real microphone, whatever passes while the source is stopped is lost. After the
// end of the samples it delivers silence. Blocks of 0.1 s are delivered on the scheduler, so tests with the
// manual scheduler hear the audio in virtual time.
class FileCaptureSource : public CaptureSource
{
    Q_OBJECT

public:
    // `pcm`: 16 kHz mono signed 16-bit little-endian. `origin`: scheduler uptime of the first sample.
    FileCaptureSource(QByteArray pcm, double origin, QObject* parent = nullptr);
    ~FileCaptureSource() override;

    // Reads a 16 kHz mono 16-bit WAV file.
    static Result<std::unique_ptr<FileCaptureSource>> fromWav(const QString& path, double origin);

    // The next start() fails with this error (for a device that cannot be opened).
    void setStartError(std::optional<Error> error) { m_startError = std::move(error); }

    Result<void> start() override;
    void stop() override;
    bool isRunning() const override { return m_timer != 0; }
    QString deviceDescription() const override { return QStringLiteral("file"); }

    // Ends the stream as an unplugged device would.
    void breakStream(const Error& error);

    static constexpr double blockSeconds = 0.1;

private:
    qint64 sampleIndexNow() const;
    void deliver();

    QByteArray m_pcm;
    double m_origin = 0;
    qint64 m_next = 0;
    Scheduler::TimerId m_timer = 0;
    std::optional<Error> m_startError;
};
