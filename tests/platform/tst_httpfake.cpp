/*
 * Checks a scripted HTTP server from the client's side: routes are registered on a started fake,
 * Qt's network manager sends requests to it, and the replies are compared with the script. It
 * covers fixed and computed answers, event streams, chunked bodies and a route that stays silent,
 * and reads the fake's request log where what arrived matters.
 */
#include "HttpFake.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// The loopback HTTP fake, reached over real sockets by Qt's network stack.
class HttpFakeTest : public QObject
{
    Q_OBJECT

private:
    QNetworkAccessManager network;

    QNetworkReply* get(const QUrl& url)
    {
        QNetworkRequest request(url);
        // Bounds the wait: a reply that stalls finishes with an error.
        request.setTransferTimeout(3000);
        return network.get(request);
    }

private Q_SLOTS:
    void scriptedRoutesAndRequestLog()
    {
        HttpFake fake;
        QVERIFY(fake.start());
        QVERIFY(fake.port() > 0);
        fake.route("POST", QStringLiteral("/api/v1/auth/refresh-token"),
                   HttpFake::Response::json(R"({"ok":true})"));
        // The star matches the user id, and the handler builds its answer from the part of the
        // path after the last slash: /api/v1/users/u-7 gives "u-7".
        fake.route("GET", QStringLiteral("/api/v1/users/*"), [](const HttpFake::Request& r) {
            return HttpFake::Response::json("{\"id\":\"" + r.path.section(u'/', -1).toUtf8() + "\"}");
        });

        QNetworkRequest post(fake.url(QStringLiteral("/api/v1/auth/refresh-token")));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        post.setRawHeader("X-API-Key", "key");
        std::unique_ptr<QNetworkReply> reply(network.post(post, R"({"refresh_token":"r"})"));
        // The wait runs the event loop, which the request needs to make progress; a plain blocking
        // loop would never see the reply finish.
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->readAll(), QByteArray(R"({"ok":true})"));

        std::unique_ptr<QNetworkReply> user(get(fake.url(QStringLiteral("/api/v1/users/u-7"))));
        QTRY_VERIFY(user->isFinished());
        QCOMPARE(user->readAll(), QByteArray(R"({"id":"u-7"})"));

        // No route matches this path, so the fake answers 404 by itself.
        std::unique_ptr<QNetworkReply> missing(get(fake.url(QStringLiteral("/nowhere"))));
        QTRY_VERIFY(missing->isFinished());
        QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

        const auto requests = fake.requests(QStringLiteral("/api/v1/auth/refresh-token"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        // Sent as "X-API-Key" and looked up in lower case: header names compare without regard to
        // case.
        QCOMPARE(requests[0].header("x-api-key"), QByteArray("key"));
        QCOMPARE(requests[0].body, QByteArray(R"({"refresh_token":"r"})"));
        // The refresh, the user and the unrouted path: a request answered with 404 is logged too.
        QCOMPARE(fake.requestCount(), 3);
    }

    void serverSentEventsArriveInParts()
    {
        HttpFake fake;
        QVERIFY(fake.start());
        fake.route("POST", QStringLiteral("/stream"),
                   HttpFake::Response::events({R"({"delta":"Hel"})", R"({"delta":"lo"})", "[DONE]"}, 20));
        std::unique_ptr<QNetworkReply> reply(
            network.post(QNetworkRequest(fake.url(QStringLiteral("/stream"))), "{}"));
        QByteArray received;
        int reads = 0;
        connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
            received += reply->readAll();
            ++reads;
        });
        QTRY_VERIFY(reply->isFinished());
        // Picks up any bytes that were left unread when the reply finished.
        received += reply->readAll();
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("text/event-stream"));
        // Each event is framed as "data: ", its payload and an empty line, in the order scripted.
        QCOMPARE(received,
                 QByteArray("data: {\"delta\":\"Hel\"}\n\ndata: {\"delta\":\"lo\"}\n\ndata: [DONE]\n\n"));
        // Three events may be merged into fewer reads, but a body delivered in one piece would
        // give a single read and fail here.
        QVERIFY(reads >= 2);
    }

    void chunkedBody()
    {
        HttpFake fake;
        QVERIFY(fake.start());
        fake.route("GET", QStringLiteral("/model.bin"), HttpFake::Response::chunked({"abc", "def"}));
        std::unique_ptr<QNetworkReply> reply(get(fake.url(QStringLiteral("/model.bin"))));
        QTRY_VERIFY(reply->isFinished());
        // The client's network stack removes the chunk framing, so only the joined pieces remain.
        QCOMPARE(reply->readAll(), QByteArray("abcdef"));
    }

    void routeThatNeverAnswersTimesOut()
    {
        HttpFake fake;
        QVERIFY(fake.start());
        fake.route("POST", QStringLiteral("/stt"), HttpFake::Response::neverAnswer());
        QNetworkRequest request(fake.url(QStringLiteral("/stt")));
        // Short, so that the client gives up well before the waiting check below does.
        request.setTransferTimeout(200);
        std::unique_ptr<QNetworkReply> reply(network.post(request, "x"));
        QTRY_VERIFY(reply->isFinished());
        // Qt reports an expired transfer timeout as a cancelled operation, not as a timeout error.
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        // Shows that the request did reach the fake, so the error came from the missing answer and
        // not from a failed connection.
        QVERIFY(fake.waitForRequests(1));
    }
};

QTEST_GUILESS_MAIN(HttpFakeTest)
#include "tst_httpfake.moc"
