// Measures the application's own work for one dictated segment: the segment is announced, queued, run
// through a recogniser that answers at once, its file deleted and its transcript routed to text insertion.
#include "defaults/UserDefaults.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioTranscriptionService.h"
#include "dictation/TranscriptInserter.h"
#include "dictation/TranscriptionResultHandler.h"
#include "dictation/WhisperManager.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double budgetMs = 30.0;
constexpr int rounds = 60;

// Marks the end of a segment's road: count tells main how many transcripts have arrived, and
// onInsert wakes the round that is waiting.
struct CountingInserter : TranscriptInserter
{
    int count = 0;
    std::function<void()> onInsert;
    void processTranscription(const QString&, bool) override
    {
        ++count;
        if (onInsert)
            onInsert();
    }
    void resetAllState() override {}
};

// Builds a 44-byte header and zeroed samples: 16 kHz, mono, 16 bits. Two seconds give 32000
// samples, so 64000 data bytes and a RIFF size of 64036. The numbers are copied in the host's byte
// order, which matches WAV only on a little-endian machine.
QByteArray silentWav(double seconds)
{
    const quint32 bytes = quint32(seconds * 16000) * 2;
    QByteArray wav("RIFF");
    auto put32 = [&](quint32 v) {
        wav.append(reinterpret_cast<const char*>(&v), 4);
    };
    auto put16 = [&](quint16 v) {
        wav.append(reinterpret_cast<const char*>(&v), 2);
    };
    put32(36 + bytes);
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    put32(32000);
    put16(2);
    put16(16);
    wav.append("data");
    put32(bytes);
    return wav + QByteArray(bytes, '\0');
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString root = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-scratch");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    AppPaths::setRoots(
        {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
    UserDefaults defaults(root + QStringLiteral("/defaults.conf"));
    UserDefaults::setShared(&defaults);
    defaults.setValue(QStringLiteral("recognizerPath"), QString(QCoreApplication::applicationDirPath() +
                                                                QStringLiteral("/bench-fast-recognizer")));
    QDir().mkpath(AppPaths::whisperDir());
    QFile model(AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin"));
    if (!model.open(QIODevice::WriteOnly))
        return 1;
    model.write("model");
    model.close();

    WhisperManager whisper;
    QElapsedTimer preload;
    preload.start();
    while (!whisper.preloadedModel() && preload.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!whisper.isReady()) {
        std::fprintf(stderr, "the recogniser did not become ready\n");
        return 1;
    }
    TranscriptionResultHandler router;
    CountingInserter inserter;
    router.setTextInsertion(&inserter);
    AudioTranscriptionService service(whisper, router);
    AudioProcessingQueueService queue(service, whisper);

    const QByteArray audio = silentWav(2.0);
    QList<double> millis;
    for (int round = 0; round < rounds; ++round) {
        const QString path = AppPaths::runtimeDir() + QStringLiteral("/recording_%1.wav").arg(round);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(audio);
        file.close();

        QEventLoop loop;
        inserter.onInsert = [&] {
            loop.quit();
        };
        // Started after the file is written, so preparing the audio is not counted.
        QElapsedTimer timer;
        timer.start();
        NotificationCenter::defaultCenter().post(
            QStringLiteral("AudioSegmentReadyForProcessing"),
            {{QStringLiteral("audioURL"), QUrl::fromLocalFile(path)},
             {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc()}});
        // The transcript may already have arrived during post(). A quit() made before exec() has
        // no effect, so entering the loop then would wait forever. In round 0, a count of 1 skips
        // it.
        if (inserter.count <= round)
            loop.exec();
        millis.append(double(timer.nsecsElapsed()) / 1e6);
        if (QFile::exists(path)) {
            std::fprintf(stderr, "segment file was not deleted\n");
            return 1;
        }
    }

    std::sort(millis.begin(), millis.end());
    // With 60 sorted samples this is index 30, the upper of the two middle values; p90 is index
    // 54.
    const double median = millis.at(millis.size() / 2);
    const double p90 = millis.at(millis.size() * 9 / 10);
    std::printf("segment road (announce -> routed transcript), %d segments: median %.2f ms, p90 %.2f ms, "
                "max %.2f ms; budget: median < %.0f ms -> %s\n",
                rounds, median, p90, millis.last(), budgetMs,
                median < budgetMs ? "within budget" : "OVER BUDGET");
    UserDefaults::setShared(nullptr);
    return median < budgetMs ? 0 : 2;
}
