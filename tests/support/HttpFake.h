#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpServer;

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests. Routes answer with scripted responses:
// whole bodies, chunked bodies, server-sent events, or no answer at all. Every request is logged.
// It serves from a thread of its own, so a test that blocks its own thread still gets answers; handlers run
// on that thread.
class HttpFake : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Response
    {
        enum class Mode
        {
            Whole,
            Chunked,
            EventStream,
            NeverAnswer
        };

        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        Mode mode = Mode::Whole;
        // Chunked: each part is one chunk. EventStream: each part is sent as "data: <part>\n\n".
        QList<QByteArray> parts;
        int delayMs = 0;     // before the status line
        int partDelayMs = 0; // between parts

        static Response json(const QByteArray& body, int status = 200);
        static Response text(const QByteArray& body, int status = 200);
        static Response chunked(const QList<QByteArray>& parts, int partDelayMs = 0);
        static Response events(const QList<QByteArray>& dataLines, int partDelayMs = 0);
        static Response neverAnswer();
    };

    using Handler = std::function<Response(const Request&)>;

    explicit HttpFake(QObject* parent = nullptr);
    ~HttpFake() override;

    // Starts listening; false when no port could be had.
    bool start();
    quint16 port() const { return m_port; }
    QUrl url(const QString& path = QStringLiteral("/")) const;

    // A path ending in '*' matches every path with that prefix. Later routes win over earlier ones.
    void route(const QByteArray& method, const QString& path, const Response& response);
    void route(const QByteArray& method, const QString& path, Handler handler);

    QList<Request> requests() const;
    QList<Request> requests(const QString& path) const;
    int requestCount() const;
    void clearRequests();
    // Waits (running the caller's event loop) until at least `count` requests arrived.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

private:
    struct Route
    {
        QByteArray method;
        QString path;
        Handler handler;
    };

    friend class HttpFakeConnection;
    Response respond(const Request& request);

    mutable QMutex m_mutex;
    QList<Route> m_routes;
    QList<Request> m_requests;
    quint16 m_port = 0;
    QThread m_thread;
    QTcpServer* m_server = nullptr; // lives on m_thread
};
