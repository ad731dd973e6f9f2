#pragma once

#include "Error.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Failures of the writer's own, as `Error` values of the domain "WavWriter"; a failing file reports its
// QFileDevice::FileError as the code instead.
enum class WavWriterError
{
    alreadyOpen = 1,
    notOpen,
};

QString wavWriterErrorMessage(WavWriterError error);

// Writes 16 kHz mono 16-bit PCM into a RIFF/WAVE file. The file is created exclusively and readable by the
// user only (it holds the user's voice); the sizes in the header are patched on close, so a file is valid
// as soon as close() returns.
class WavWriter
{
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Fails when the file already exists or cannot be created.
    Result<void> open(const QString& path, int sampleRate = 16000, int channels = 1);
    Result<void> write(const QByteArray& pcm);
    // The last `bytes` of the samples written, in whole frames and no more than were written; they stay in
    // the file until chopped.
    Result<QByteArray> lastData(qint64 bytes);
    // Takes the last `bytes` of the samples written out of the file (as lastData() counts them).
    Result<void> chop(qint64 bytes);
    Result<void> close();

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    qint64 dataBytes() const { return m_dataBytes; }

    // The 44-byte header of a canonical PCM WAV file with `dataBytes` of samples.
    static QByteArray header(int sampleRate, int channels, quint32 dataBytes);

private:
    qint64 wholeFramesUpTo(qint64 bytes) const;

    QFile m_file;
    int m_sampleRate = 16000;
    int m_channels = 1;
    qint64 m_dataBytes = 0;
};
