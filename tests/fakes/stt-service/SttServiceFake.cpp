/*
 * Serves the transcription route in-process and records what was sent to it. The route handler
 * parses a request, appends the result to a list and passes it to the current answer function,
 * which at first turns a text marker inside the audio into a transcript. recordingSaying writes
 * the same marker into a WAV, so the two must change together. The list and the answer are shared
 * by the handler and the test, and one mutex guards both.
 */
#include "SttServiceFake.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QtEndian>

namespace {

HttpFake::Response answerFromMarker(const SttServiceFake::Upload& upload)
{
    // For audio holding SAY:hi and then a NUL, at + 4 is the "h" and the length is end - at - 4 =
    // 2. Without a NUL the length -1 takes the rest, and without a marker the transcript is empty.
    QByteArray words;
    const qsizetype at = upload.audio.indexOf("SAY:");
    if (at >= 0) {
        const qsizetype end = upload.audio.indexOf('\0', at);
        words = upload.audio.mid(at + 4, end < 0 ? -1 : end - at - 4);
    }
    const QJsonObject reply{{QStringLiteral("transcript"), QString::fromUtf8(words)}};
    return HttpFake::Response::json(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

void appendLittleEndian32(QByteArray& bytes, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

void appendLittleEndian16(QByteArray& bytes, quint16 value)
{
    char buffer[2];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 2);
}

} // namespace

SttServiceFake::SttServiceFake()
    : m_answer(answerFromMarker)
{
    m_server.route("POST", QStringLiteral("/stt"), [this](const HttpFake::Request& request) {
        const Upload upload = parse(request);
        Answer answer;
        {
            // The answer is copied under the lock but called after its release: QMutex is not
            // recursive, so a scripted answer that calls uploads() would otherwise deadlock.
            QMutexLocker lock(&m_mutex);
            m_uploads.append(upload);
            answer = m_answer;
        }
        return answer(upload);
    });
}

void SttServiceFake::setAnswer(Answer answer)
{
    QMutexLocker lock(&m_mutex);
    m_answer = std::move(answer);
}

QList<SttServiceFake::Upload> SttServiceFake::uploads() const
{
    QMutexLocker lock(&m_mutex);
    return m_uploads;
}

// An early return leaves wellFormed false but keeps the fields filled so far, so a test can still
// inspect a malformed upload.
SttServiceFake::Upload SttServiceFake::parse(const HttpFake::Request& request)
{
    Upload upload;
    upload.apiKey = request.header("X-API-Key");
    upload.contentType = request.header("Content-Type");
    upload.body = request.body;
    const QByteArray marker = "boundary=";
    const qsizetype at = upload.contentType.indexOf(marker);
    if (!upload.contentType.startsWith("multipart/form-data;") || at < 0)
        return upload;
    upload.boundary = upload.contentType.mid(at + marker.size());

    const QByteArray opening = "--" + upload.boundary + "\r\n";
    const QByteArray closing = "\r\n--" + upload.boundary + "--\r\n";
    const qsizetype partStart = request.body.indexOf(opening);
    if (partStart < 0 || !request.body.endsWith(closing))
        return upload;
    const qsizetype headersStart = partStart + opening.size();
    const qsizetype headersEnd = request.body.indexOf("\r\n\r\n", headersStart);
    if (headersEnd < 0)
        return upload;
    for (const QByteArray& line : request.body.mid(headersStart, headersEnd - headersStart).split('\n')) {
        const QByteArray header = line.trimmed();
        if (header.startsWith("Content-Disposition:")) {
            const qsizetype name = header.indexOf("filename=\"");
            if (header.contains("name=\"file\"") && name >= 0) {
                const qsizetype start = name + 10;
                upload.fileName = header.mid(start, header.indexOf('"', start) - start);
            }
        } else if (header.startsWith("Content-Type:")) {
            upload.partType = header.mid(13).trimmed();
        }
    }
    const qsizetype audioStart = headersEnd + 4;
    upload.audio = request.body.mid(audioStart, request.body.size() - closing.size() - audioStart);
    upload.wellFormed = !upload.fileName.isEmpty();
    return upload;
}

QByteArray SttServiceFake::recordingSaying(const QByteArray& words, double seconds)
{
    const quint32 sampleRate = 16000;
    QByteArray samples(qsizetype(seconds * sampleRate) * 2, '\0');
    const QByteArray marker = "SAY:" + words;
    // Overwrites in place, so the length stays the same and the last two bytes stay zero to end
    // the marker. One second gives 32000 bytes, of which the marker may use 31998.
    samples.replace(0, qMin(marker.size(), samples.size() - 2), marker.left(samples.size() - 2));

    QByteArray wav = "RIFF";
    // The 36 bytes between this field and the samples are 4 for WAVE, 24 for the format chunk and
    // 8 for the data header.
    appendLittleEndian32(wav, quint32(36 + samples.size()));
    wav += "WAVEfmt ";
    appendLittleEndian32(wav, 16);
    appendLittleEndian16(wav, 1); // PCM
    appendLittleEndian16(wav, 1); // mono
    appendLittleEndian32(wav, sampleRate);
    appendLittleEndian32(wav, sampleRate * 2);
    appendLittleEndian16(wav, 2);
    appendLittleEndian16(wav, 16);
    wav += "data";
    appendLittleEndian32(wav, quint32(samples.size()));
    return wav + samples;
}
