/*
 * Writes samples behind a 44-byte header whose sizes are filled in at the end. open() puts down a
 * header with zero data, write() appends and counts in m_dataBytes, and close() rewrites the
 * header from that count. lastData() and chop() work back from the same count and leave the file
 * position at the place where the next write belongs.
 */
#include "audio/WavWriter.h"

#include <QtEndian>

#include <algorithm>

namespace {

void appendLE32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLE16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

Error fileError(const QFile& file, const QString& what)
{
    return Error{QStringLiteral("WavWriter"), int(file.error()),
                 QStringLiteral("%1 %2: %3").arg(what, file.fileName(), file.errorString())};
}

} // namespace

WavWriter::~WavWriter()
{
    // Patches the header of a file its owner did not close; an error has nobody to go to here.
    if (m_file.isOpen())
        (void)close();
}

QByteArray WavWriter::header(int sampleRate, int channels, quint32 dataBytes)
{
    const quint16 bitsPerSample = 16;
    const quint16 blockAlign = quint16(channels * bitsPerSample / 8);
    QByteArray out;
    out.reserve(44);
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is 36 more than the data: 32000 bytes
    // of samples give 32036.
    appendLE32(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendLE32(out, 16);
    appendLE16(out, 1); // linear PCM
    appendLE16(out, quint16(channels));
    appendLE32(out, quint32(sampleRate));
    appendLE32(out, quint32(sampleRate) * blockAlign);
    appendLE16(out, blockAlign);
    appendLE16(out, bitsPerSample);
    out.append("data", 4);
    appendLE32(out, dataBytes);
    return out;
}

QString wavWriterErrorMessage(WavWriterError error)
{
    switch (error) {
    case WavWriterError::alreadyOpen:
        return QStringLiteral("A file is already open");
    case WavWriterError::notOpen:
        return QStringLiteral("No file is open");
    }
    return {};
}

Result<void> WavWriter::open(const QString& path, int sampleRate, int channels)
{
    if (m_file.isOpen())
        return makeError(QStringLiteral("WavWriter"), int(WavWriterError::alreadyOpen),
                         wavWriterErrorMessage(WavWriterError::alreadyOpen));
    m_file.setFileName(path);
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_dataBytes = 0;
    // Unbuffered: a write that fails (a full disk) leaves nothing pending, so the file keeps every sample
    // written before it and its header can still be patched on close.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return std::unexpected(fileError(m_file, QStringLiteral("Cannot create")));
    // Holds the header's place so samples start at byte 44. If it does not fit, the file is
    // removed, which cannot hit an older file because the open accepts only new ones.
    if (m_file.write(header(sampleRate, channels, 0)) != 44) {
        const Error error = fileError(m_file, QStringLiteral("Cannot write"));
        m_file.close();
        m_file.remove();
        return std::unexpected(error);
    }
    return {};
}

Result<void> WavWriter::write(const QByteArray& pcm)
{
    if (!m_file.isOpen())
        return makeError(QStringLiteral("WavWriter"), int(WavWriterError::notOpen),
                         wavWriterErrorMessage(WavWriterError::notOpen));
    const qint64 written = m_file.write(pcm);
    if (written != pcm.size()) {
        // What did go in counts, in whole frames; the rest of a frame is left past the data's end.
        if (written > 0)
            m_dataBytes += written - written % (2 * m_channels);
        return std::unexpected(fileError(m_file, QStringLiteral("Cannot write")));
    }
    // The size is counted as it comes, so callers must pass whole frames for the frame arithmetic
    // elsewhere to hold.
    m_dataBytes += pcm.size();
    return {};
}

qint64 WavWriter::wholeFramesUpTo(qint64 bytes) const
{
    const qint64 frame = 2 * m_channels;
    // In mono, 5 bytes become 4. A negative request gives 0, and one beyond the data gives all of
    // it.
    return std::clamp<qint64>(bytes - bytes % frame, 0, m_dataBytes);
}

Result<QByteArray> WavWriter::lastData(qint64 bytes)
{
    if (!m_file.isOpen())
        return makeError(QStringLiteral("WavWriter"), int(WavWriterError::notOpen),
                         wavWriterErrorMessage(WavWriterError::notOpen));
    const qint64 count = wholeFramesUpTo(bytes);
    const qint64 writingAt = m_file.pos();
    QByteArray data;
    // With 32000 bytes written and 3200 asked for, reading starts at 44 + 28800 = 28844.
    const bool ok = m_file.seek(44 + m_dataBytes - count) && (data = m_file.read(count)).size() == count;
    // The seek back comes first in the condition so that it happens even after a failed read;
    // otherwise the next write would land among older samples.
    if (!m_file.seek(writingAt) || !ok)
        return std::unexpected(fileError(m_file, QStringLiteral("Cannot read back")));
    return data;
}

Result<void> WavWriter::chop(qint64 bytes)
{
    if (!m_file.isOpen())
        return makeError(QStringLiteral("WavWriter"), int(WavWriterError::notOpen),
                         wavWriterErrorMessage(WavWriterError::notOpen));
    // Counted from m_dataBytes and not from the file's length, so leftovers of a failed write are
    // cut off as well, even by chop(0).
    const qint64 end = 44 + m_dataBytes - wholeFramesUpTo(bytes);
    if (!m_file.resize(end) || !m_file.seek(end))
        return std::unexpected(fileError(m_file, QStringLiteral("Cannot shorten")));
    m_dataBytes = end - 44;
    return {};
}

Result<void> WavWriter::close()
{
    if (!m_file.isOpen())
        return {};
    // The header's sizes have 32 bits, and 36 is still added to this one. Samples beyond the limit
    // stay in the file uncounted.
    const quint32 dataBytes = quint32(std::min<qint64>(m_dataBytes, 0xFFFFFFFFLL - 36));
    bool ok = m_file.seek(0) && m_file.write(header(m_sampleRate, m_channels, dataBytes)) == 44;
    // flush() stands first so that it runs even when the header could not be written.
    ok = m_file.flush() && ok;
    // The error is taken before close() can change the file's error state.
    const Error error = ok ? Error{} : fileError(m_file, QStringLiteral("Cannot finish"));
    m_file.close();
    if (!ok)
        return std::unexpected(error);
    return {};
}
