/*
 * Produces speech samples by running two external programs in turn and reading the resulting WAV
 * back as raw PCM, and measures where sound begins and ends in such samples. A scripted sequence
 * of phrases and pauses is joined in memory before it is written out. The arithmetic assumes 16000
 * two-byte samples a second, so one second is 32000 bytes. The first failing step ends the work
 * and its error goes to the caller.
 */
#include "SpeechFixture.h"

#include "audio/WavReader.h"
#include "audio/WavWriter.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QtEndian>

namespace SpeechFixture {

namespace {

// A sample must exceed this size to count as sound: 500 of 32768 is about -36 dB.
constexpr int loud = 500;

// Blocks until the program ends. Error 1 means it did not start within 5 s; error 2 covers a
// timeout of 30 s, a crash and a non-zero exit code, with the program's error output attached.
Result<void> run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return makeError(QStringLiteral("SpeechFixture"), 1, program + QStringLiteral(" did not start"));
    process.write(input);
    // Marks the end of the input; a program reading standard input to its end would otherwise wait
    // until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return makeError(QStringLiteral("SpeechFixture"), 2,
                         program + QStringLiteral(" failed: ") +
                             QString::fromLocal8Bit(process.readAllStandardError()));
    return {};
}

} // namespace

bool toolsAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
}

Result<QByteArray> speak(const QString& text, const QString& workDir)
{
    // A fresh id in both names keeps calls that share a `workDir` from overwriting each other's
    // files.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString raw = workDir + QStringLiteral("/espeak-") + id + QStringLiteral(".wav");
    const QString converted = workDir + QStringLiteral("/speech-") + id + QStringLiteral(".wav");
    if (auto r = run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), raw, QStringLiteral("--stdin")},
                     text.toUtf8());
        !r)
        return std::unexpected(r.error());
    if (auto r = run(QStringLiteral("sox"),
                     {raw, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                      QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                      QStringLiteral("signed-integer"), converted});
        !r)
        return std::unexpected(r.error());
    auto wav = WavReader::read(converted);
    QFile::remove(raw);
    QFile::remove(converted);
    if (!wav)
        return std::unexpected(wav.error());
    return wav->pcm;
}

// Cuts to whole samples before doubling, which keeps the byte count even: 0.0001 s is 1.6 samples,
// so 1 sample and 2 bytes rather than 3.
QByteArray silence(double seconds)
{
    return QByteArray(qsizetype(seconds * 16000) * 2, '\0');
}

// Searches from the back and reports the end of the sample found: index 15999 gives 1.0 s. Without
// any loud sample the result is 0.
double lastSoundAt(const QByteArray& pcm)
{
    for (qsizetype i = pcm.size() / 2 - 1; i >= 0; --i)
        if (std::abs(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) > loud)
            return double(i + 1) / 16000.0;
    return 0.0;
}

// Reports the start of the sample found. Sound may begin at 0.0, so -1 stands for none.
double firstSoundAt(const QByteArray& pcm)
{
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        if (std::abs(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) > loud)
            return double(i) / 16000.0;
    return -1.0;
}

Result<void> writeWav(const QString& path, const QByteArray& pcm)
{
    QFile::remove(path);
    WavWriter writer;
    if (auto r = writer.open(path); !r)
        return r;
    if (auto r = writer.write(pcm); !r)
        return r;
    return writer.close();
}

Result<void> writeSpeech(const QString& path, const QString& workDir, const QVariantList& parts)
{
    QByteArray pcm;
    // Each distinct phrase is synthesised once and reused: "hello", 0.5, "hello" runs espeak-ng
    // one time and puts 16000 zero bytes between two identical copies.
    QHash<QString, QByteArray> spoken;
    for (const QVariant& part : parts) {
        if (part.typeId() != QMetaType::QString) {
            pcm += silence(part.toDouble());
            continue;
        }
        const QString phrase = part.toString();
        if (!spoken.contains(phrase)) {
            auto samples = speak(phrase, workDir);
            if (!samples)
                return std::unexpected(samples.error());
            spoken.insert(phrase, *samples);
        }
        pcm += spoken.value(phrase);
    }
    return writeWav(path, pcm);
}

} // namespace SpeechFixture
