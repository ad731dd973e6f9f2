/*
 * Walks the chunks of a RIFF file and divides the size of the data chunk by the byte rate found in
 * the format chunk, which therefore has to come first.
 */
#include "dictation/WavFile.h"

#include <QFile>
#include <QtEndian>

std::optional<double> WavFile::durationSeconds(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray header = file.read(12);
    if (header.size() < 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")
        return std::nullopt;

    quint32 byteRate = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            return std::nullopt;
        const QByteArray id = chunk.left(4);
        const quint32 size = qFromLittleEndian<quint32>(chunk.constData() + 4);
        if (id == "fmt ") {
            const QByteArray format = file.read(qMin<quint32>(size, 16));
            if (format.size() < 16)
                return std::nullopt;
            byteRate = qFromLittleEndian<quint32>(format.constData() + 8);
            // Chunks are padded to an even length. A format chunk of 18 bytes, 16 of them read,
            // leaves 2 to skip.
            file.skip(qint64(size) - format.size() + (size & 1));
        } else if (id == "data") {
            if (byteRate == 0)
                return std::nullopt;
            // A recorder that was stopped hard may leave the size unpatched: trust the file's own length
            // then.
            const qint64 remaining = file.size() - file.pos();
            const qint64 bytes =
                (size == 0 || size == 0xFFFFFFFFu || qint64(size) > remaining) ? remaining : qint64(size);
            // At 32000 bytes per second, 64000 bytes of data give 2.0 seconds.
            return double(bytes) / double(byteRate);
        } else {
            // The pad byte of an odd chunk is skipped too: size 5 moves on by 6.
            if (!file.skip(qint64(size) + (size & 1)))
                return std::nullopt;
        }
    }
    return std::nullopt;
}
