/*
 * Reads a whole WAV file into memory and walks its chunks until the first data chunk, which ends
 * the parse. The format chunk has to come earlier, because its channel count decides where the
 * samples may be cut. Unknown chunks are skipped by their stated size.
 */
#include "audio/WavReader.h"

#include <QFile>
#include <QtEndian>

QString wavReaderErrorMessage(WavReaderError error, const QString& detail)
{
    switch (error) {
    case WavReaderError::notPcm16:
        return QStringLiteral("Not a 16-bit PCM WAV file: ") + detail;
    case WavReaderError::readFailed:
        return QStringLiteral("Cannot read ") + detail;
    }
    return detail;
}

namespace {

std::unexpected<Error> bad(const QString& why)
{
    return makeError(QStringLiteral("WavReader"), int(WavReaderError::notPcm16),
                     wavReaderErrorMessage(WavReaderError::notPcm16, why));
}

} // namespace

Result<WavAudio> WavReader::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return makeError(QStringLiteral("WavReader"), int(WavReaderError::readFailed),
                         wavReaderErrorMessage(WavReaderError::readFailed,
                                               QStringLiteral("%1: %2").arg(path, file.errorString())));
    return parse(file.readAll());
}

Result<WavAudio> WavReader::parse(const QByteArray& bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return bad(QStringLiteral("no RIFF/WAVE header"));
    WavAudio audio;
    bool haveFormat = false;
    qsizetype pos = 12;
    // A chunk header takes 8 bytes, four of id and four of size; a shorter tail ends the search.
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + pos + 4);
        const qsizetype body = pos + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size())
                return bad(QStringLiteral("short format chunk"));
            const quint16 formatTag = qFromLittleEndian<quint16>(bytes.constData() + body);
            audio.channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            audio.sampleRate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
            const quint16 bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
            // Tag 1 is linear PCM and 0xFFFE the extensible form. At least one channel is required
            // because the frame size is a divisor below. A rate too large for int turns negative
            // and is refused here.
            if ((formatTag != 1 && formatTag != 0xFFFE) || bits != 16 || audio.channels < 1 ||
                audio.sampleRate < 1)
                return bad(QStringLiteral("format %1, %2 bits").arg(formatTag).arg(bits));
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return bad(QStringLiteral("data before format"));
            // A header written by a recorder that was cut off may claim more than the file holds.
            const qsizetype available = std::min<qsizetype>(qsizetype(size), bytes.size() - body);
            // Only whole frames are kept: 1003 available bytes of stereo, at 4 bytes a frame,
            // become 1000.
            audio.pcm = bytes.mid(body, available - available % (2 * audio.channels));
            return audio;
        }
        // Chunks are padded to an even length that the size does not count: a 5-byte body at 20
        // puts the next chunk at 26.
        pos = body + qsizetype(size) + (size & 1);
    }
    return bad(QStringLiteral("no data chunk"));
}
