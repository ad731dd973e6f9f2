// Feeds arbitrary bytes to both WAV readers: the one that loads the samples and the one that only measures a
// recording's length on disk. Each must answer with a sane result or none, never read past the data.
#include "audio/WavReader.h"
#include "dictation/WavFile.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QString scratchFile()
{
    static const QString path = [] {
        QDir().mkpath(QStringLiteral(TALVO_FUZZ_SCRATCH));
        return QStringLiteral(TALVO_FUZZ_SCRATCH "/input.wav");
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const Result<WavAudio> audio = WavReader::parse(bytes);
    if (audio) {
        check(audio->channels >= 1 && audio->sampleRate >= 1);
        check(audio->pcm.size() <= bytes.size() && audio->pcm.size() % (2 * audio->channels) == 0);
        check(audio->frameCount() * 2 * audio->channels == audio->pcm.size());
        check(std::isfinite(audio->durationSeconds()) && audio->durationSeconds() >= 0);
    } else {
        check(!audio.error().message.isEmpty());
    }

    QFile file(scratchFile());
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    file.close();
    const std::optional<double> seconds = WavFile::durationSeconds(file.fileName());
    if (seconds)
        check(std::isfinite(*seconds) && *seconds >= 0);
    return 0;
}
