#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

// Failures of reading a WAV file, as `Error` values of the domain "WavReader".
enum class WavReaderError
{
    notPcm16 = 1, // detail: what is wrong
    readFailed,   // detail: "<file>: <the file system's words>"
};

QString wavReaderErrorMessage(WavReaderError error, const QString& detail);

// Reads a 16-bit PCM WAV file. Anything else is answered with a clear error.
struct WavAudio
{
    int sampleRate = 0;
    int channels = 0;
    QByteArray pcm; // signed 16-bit little-endian, interleaved

    qint64 frameCount() const { return channels > 0 ? pcm.size() / (2 * channels) : 0; }
    double durationSeconds() const { return sampleRate > 0 ? double(frameCount()) / sampleRate : 0.0; }
};

class WavReader
{
public:
    static Result<WavAudio> read(const QString& path);
    static Result<WavAudio> parse(const QByteArray& bytes);
};
