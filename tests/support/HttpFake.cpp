/*
 * Serves scripted HTTP answers from a thread of its own. A connection gathers bytes until one
 * request is complete and hands it to respond(), which logs it and picks the route; the answer is
 * then written from timers on the server's thread. Routes and the request log are shared with the
 * calling thread under one mutex. start() must come before port() or url() is used, because the
 * port is known only once the server listens. A connection answers one request at most.
 */
#include "HttpFake.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// One client connection: parses requests and writes the scripted answers.
class HttpFakeConnection : public QObject
{
public:
    // Being a child of the socket, the connection is deleted with it, and timers that have `this`
    // as context are then dropped.
    HttpFakeConnection(HttpFake* fake, QTcpSocket* socket)
        : QObject(socket)
        , m_fake(fake)
        , m_socket(socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        // The signal comes from the socket's own code, so the deletion waits for the event loop.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void onReadyRead()
    {
        // A request may arrive in several pieces. Until it is whole, each new piece has the buffer
        // parsed again from its start.
        m_buffer += m_socket->readAll();
        // m_busy is never reset: bytes that follow the first request are stored but not parsed.
        if (m_busy)
            return;
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        HttpFake::Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        const QUrl target(QString::fromUtf8(requestLine.value(1)));
        request.path = target.path();
        request.query = QUrlQuery(target.query());
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                // A repeated header becomes one value in order of arrival: "a" and then "b" give
                // "a, b".
                request.headers[name] =
                    request.headers.contains(name) ? request.headers[name] + ", " + value : value;
            }
        }
        // Without a Content-Length this is 0, so the request is complete at its blank line.
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // The 4 is the "\r\n\r\n" after the headers: with headerEnd 60 and length 10, 74 bytes
        // must be there.
        if (m_buffer.size() < headerEnd + 4 + length)
            return;
        request.body = m_buffer.mid(headerEnd + 4, length);
        m_buffer.remove(0, headerEnd + 4 + length);
        m_busy = true;
        // The route's handler runs inside this call, so a slow one holds up the other connections
        // too.
        const HttpFake::Response response = m_fake->respond(request);
        // The socket stays open and silent, which lets a client run into its own timeout.
        if (response.mode == HttpFake::Response::Mode::NeverAnswer)
            return;
        QTimer::singleShot(response.delayMs, this, [this, response] { writeResponse(response); });
    }

    static QByteArray reason(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
        }
    }

    void writeResponse(const HttpFake::Response& response)
    {
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        bool hasContentType = false;
        for (const auto& [name, value] : response.headers) {
            // A content type given by the script wins over the event stream's default one below.
            hasContentType = hasContentType || name.toLower() == "content-type";
            head += name + ": " + value + "\r\n";
        }
        head += "Connection: close\r\n";
        using Mode = HttpFake::Response::Mode;
        if (response.mode == Mode::Whole) {
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
            m_socket->write(head + response.body);
            finish();
            return;
        }
        if (response.mode == Mode::EventStream && !hasContentType)
            head += "Content-Type: text/event-stream\r\n";
        head += "Transfer-Encoding: chunked\r\n\r\n";
        m_socket->write(head);
        QList<QByteArray> chunks;
        for (const QByteArray& part : response.parts)
            chunks.append(response.mode == Mode::EventStream ? "data: " + part + "\n\n" : part);
        writeChunks(chunks, 0, response.partDelayMs);
    }

    void writeChunks(QList<QByteArray> chunks, qsizetype index, int delayMs)
    {
        // The client may have gone between two parts; the remaining ones are then dropped.
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        // A chunk of size zero ends the body. With no parts at all it follows the headers at once.
        if (index >= chunks.size()) {
            m_socket->write("0\r\n\r\n");
            finish();
            return;
        }
        const QByteArray& chunk = chunks[index];
        // Sizes are in hexadecimal: the event "hi" becomes "data: hi\n\n", 10 bytes, sent with the
        // size line "a".
        m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        m_socket->flush();
        QTimer::singleShot(delayMs, this,
                           [this, chunks, index, delayMs] { writeChunks(chunks, index + 1, delayMs); });
    }

    void finish()
    {
        // disconnectFromHost() closes only after the bytes still waiting have been written.
        m_socket->flush();
        m_socket->disconnectFromHost();
    }

    HttpFake* m_fake;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    bool m_busy = false;
};

HttpFake::Response HttpFake::Response::json(const QByteArray& body, int status)
{
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

HttpFake::Response HttpFake::Response::text(const QByteArray& body, int status)
{
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = body;
    return r;
}

HttpFake::Response HttpFake::Response::chunked(const QList<QByteArray>& parts, int partDelayMs)
{
    Response r;
    r.mode = Mode::Chunked;
    r.parts = parts;
    r.partDelayMs = partDelayMs;
    return r;
}

HttpFake::Response HttpFake::Response::events(const QList<QByteArray>& dataLines, int partDelayMs)
{
    Response r;
    r.mode = Mode::EventStream;
    r.parts = dataLines;
    r.partDelayMs = partDelayMs;
    return r;
}

HttpFake::Response HttpFake::Response::neverAnswer()
{
    Response r;
    r.mode = Mode::NeverAnswer;
    return r;
}

HttpFake::HttpFake(QObject* parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("HttpFake"));
    m_thread.start();
}

HttpFake::~HttpFake()
{
    // The server must be deleted on the thread it lives on, and before quit(): without a running
    // event loop there, the blocking call would not return. Its sockets and their connections go
    // with it.
    if (m_server) {
        QMetaObject::invokeMethod(
            m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
        m_server = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
}

bool HttpFake::start()
{
    bool listening = false;
    auto* server = new QTcpServer;
    // Moved before it listens, so that the listening socket is set up on the thread that serves
    // it.
    server->moveToThread(&m_thread);
    // The call blocks until the lambda is done, so capturing the local `listening` by reference is
    // sound and m_port is set when start() returns.
    QMetaObject::invokeMethod(
        server,
        [this, server, &listening] {
            // Port 0 lets the system pick a free one, so tests running side by side do not
            // collide.
            listening = server->listen(QHostAddress::LocalHost, 0);
            m_port = server->serverPort();
            connect(server, &QTcpServer::newConnection, server, [this, server] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    socket->setParent(server);
                    new HttpFakeConnection(this, socket);
                }
            });
        },
        Qt::BlockingQueuedConnection);
    m_server = server;
    return listening;
}

QUrl HttpFake::url(const QString& path) const
{
    QUrl result;
    result.setScheme(QStringLiteral("http"));
    result.setHost(QStringLiteral("127.0.0.1"));
    result.setPort(m_port);
    result.setPath(path);
    return result;
}

void HttpFake::route(const QByteArray& method, const QString& path, const Response& response)
{
    route(method, path, [response](const Request&) { return response; });
}

void HttpFake::route(const QByteArray& method, const QString& path, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_routes.append(Route{method, path, std::move(handler)});
}

HttpFake::Response HttpFake::respond(const Request& request)
{
    // The handler is copied under the lock and called after its release. The mutex is not
    // recursive, so a handler that calls route() or requests() would otherwise deadlock.
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
        for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
            const bool prefix = it->path.endsWith(u'*');
            const bool pathMatches =
                prefix ? request.path.startsWith(it->path.chopped(1)) : request.path == it->path;
            if (pathMatches && it->method == request.method) {
                handler = it->handler;
                break;
            }
        }
    }
    // A request without a route is in the log all the same, as it was added before the search.
    if (!handler)
        return Response::text("no route", 404);
    return handler(request);
}

QList<HttpFake::Request> HttpFake::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<HttpFake::Request> HttpFake::requests(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    QList<Request> result;
    for (const Request& r : m_requests) {
        if (r.path == path)
            result.append(r);
    }
    return result;
}

int HttpFake::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_requests.size());
}

void HttpFake::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

// `count` is the total since the log was last cleared, not the number of new requests. It is
// compared before the deadline, so requests already logged give true even with a timeout of 0.
bool HttpFake::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (requestCount() < count) {
        if (deadline.hasExpired())
            return false;
        // Keeps a client that lives on the calling thread going; without it, its requests might
        // not be sent while this waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
