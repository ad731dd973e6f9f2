#pragma once

#include "HttpFake.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QUrl>

#include <functional>

// The speech-to-text service on this machine, as Talvo uses it: POST "/stt" with a multipart body whose part
// "file" holds a WAV recording; the answer is JSON with the transcript under "transcript".
//
// By default the fake "recognises" a recording by a marker the test wrote into it: the bytes after "SAY:" up
// to the next NUL become the transcript. A test can script the answer instead.
class SttServiceFake
{
public:
    struct Upload
    {
        QByteArray apiKey;
        QByteArray contentType;
        QByteArray boundary; // from the Content-Type header
        QByteArray body;     // the raw request body
        QByteArray fileName; // of the part "file"
        QByteArray partType; // Content-Type of that part
        QByteArray audio;    // the part's content
        bool wellFormed = false;
    };

    using Answer = std::function<HttpFake::Response(const Upload&)>;

    SttServiceFake();

    bool start() { return m_server.start(); }
    QUrl endpoint() const { return m_server.url(QStringLiteral("/stt")); }
    HttpFake& server() { return m_server; }

    void setAnswer(Answer answer);
    QList<Upload> uploads() const;
    bool waitForUploads(int count, int timeoutMs = 10000) const
    {
        return m_server.waitForRequests(count, timeoutMs);
    }

    // The WAV bytes of a short silent recording that the fake answers with `words`.
    static QByteArray recordingSaying(const QByteArray& words, double seconds = 1.0);
    static Upload parse(const HttpFake::Request& request);

private:
    HttpFake m_server;
    mutable QMutex m_mutex;
    QList<Upload> m_uploads;
    Answer m_answer;
};
