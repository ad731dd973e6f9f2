// CPU cost of dictation audio per second of sound: the in-process fan-out with the level meter and the WAV
// writer, PocketSphinx's speech detection (budget: real-time factor at most 0.1 on one core), and, when a
// sound server runs, the real capture stream.
#include "../../tests/dictation/SpeechFixture.h"

#include "audio/FileCaptureSource.h"
#include "audio/QtCaptureSource.h"
#include "audio/WavWriter.h"
#include "dictation/AudioEngineService.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"
#include "speech/PocketSphinxDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QByteArray speechSample(const QString& work)
{
    QByteArray pcm;
    const QStringList phrases{QStringLiteral("please write down the meeting notes for tomorrow"),
                              QStringLiteral("the quick brown fox jumps over the lazy dog"),
                              QStringLiteral("send the report to the whole team before noon")};
    for (int round = 0; round < 3; ++round)
        for (const QString& phrase : phrases) {
            const auto spoken = SpeechFixture::speak(phrase, work);
            if (!spoken)
                return {};
            pcm += *spoken + SpeechFixture::silence(1.0);
        }
    return pcm;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString work = QDir::currentPath() + QStringLiteral("/bench-dictation-audio");
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    AppPaths::setRoots({work, work, work + QStringLiteral("/run")});
    if (!SpeechFixture::toolsAvailable()) {
        std::printf("skipped: espeak-ng and sox are needed for the speech sample\n");
        return 0;
    }
    const QByteArray pcm = speechSample(work);
    const double audioSeconds = double(pcm.size()) / 32000.0;
    std::printf("speech sample: %.1f s\n", audioSeconds);
    int status = 0;

    // Fan-out, level meter and WAV writer, fed in 0.1 s blocks as the microphone delivers them.
    {
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        AudioEngineService engine(
            [&] { return std::unique_ptr<CaptureSource>(std::make_unique<FileCaptureSource>(pcm, 0.0)); },
            nullptr);
        WavWriter writer;
        if (!writer.open(work + QStringLiteral("/fanout.wav")))
            return 2;
        QObject::connect(&engine, &AudioEngineService::audioBuffer,
                         [&](const QByteArray& b) { (void)writer.write(b); });
        const double before = processCpuSeconds();
        engine.setupAudioEngine();
        scheduler.advance(audioSeconds);
        (void)writer.close();
        const double cpu = processCpuSeconds() - before;
        std::printf("fan-out + level + WAV writing: %.3f ms CPU per second of audio\n",
                    1000.0 * cpu / audioSeconds);
        engine.stopEngine();
        Scheduler::setShared(nullptr);
    }

    // Speech detection: the decoder thread is the only one working while the main thread waits for it.
    if (PocketSphinxDecoder::isInstalled()) {
        PocketSphinxDecoder decoder;
        decoder.start();
        decoder.waitUntilIdle(); // the model loads once, outside the measurement
        const double before = processCpuSeconds();
        for (qsizetype offset = 0; offset < pcm.size(); offset += 3200)
            decoder.feed(pcm.mid(offset, 3200));
        decoder.waitUntilIdle();
        const double cpu = processCpuSeconds() - before;
        const double factor = cpu / audioSeconds;
        std::printf("PocketSphinx detection: real-time factor %.3f (budget 0.100) %s\n", factor,
                    factor <= 0.1 ? "ok" : "OVER BUDGET");
        if (factor > 0.1)
            status = 1;
    } else {
        std::printf("PocketSphinx detection: skipped, the English model is not installed\n");
    }

    // The real capture stream through the sound server, 3 s of it.
    {
        QtCaptureSource capture;
        qint64 bytes = 0;
        QObject::connect(&capture, &CaptureSource::audio, [&](const QByteArray& b) { bytes += b.size(); });
        if (const auto started = capture.start(); started) {
            const double before = processCpuSeconds();
            QTimer::singleShot(3000, &app, &QCoreApplication::quit);
            app.exec();
            const double cpu = processCpuSeconds() - before;
            const double seconds = double(bytes) / 32000.0;
            std::printf(
                "capture through the sound server: %.3f ms CPU per second of audio (%.1f s captured)\n",
                seconds > 0 ? 1000.0 * cpu / seconds : 0.0, seconds);
        } else {
            std::printf("capture through the sound server: skipped (%s)\n",
                        qPrintable(started.error().message));
        }
    }
    QDir(work).removeRecursively();
    return status;
}
