/*
 * Runs a chat-completions client against an HTTP server on the loopback interface. A test
 * registers the reply for the client's path, makes a call, and compares the outcome, and in places
 * the request the server recorded. Calls return futures that need a running event loop, because
 * authorization is answered through a queued call; answered() runs that loop until the future
 * settles. The server, the authorizer and the shared defaults live as long as the test object, so
 * init() clears recorded requests and any planned failure before each test.
 */
#include "HttpFake.h"
#include "LogCapture.h"
#include "Settle.h"
#include "TestServices.h"
#include "defaults/UserDefaults.h"
#include "llm/LiteLLMService.h"
#include "llm/RequestAuthorizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Stands in for the account layer: answers later, from the main thread, as a token refresh would.
class FakeAuthorizer : public RequestAuthorizer
{
public:
    // When set, each authorization is answered with this error instead of a request. init() resets
    // it, so a test sets it for itself alone.
    std::optional<Error> failure;
    void authorize(QNetworkRequest request, std::function<void(Result<QNetworkRequest>)> done) override
    {
        // Queued on the application object, so `done` runs on the main thread and not before
        // authorize() has returned. Nothing is answered unless the event loop runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, request, done]() mutable {
                // Read when the queued call runs, not when authorize() was called, so a change
                // made in between still counts.
                if (failure) {
                    done(std::unexpected(*failure));
                    return;
                }
                // Fixed values that streamedAnswer() looks for in the request the server received.
                request.setRawHeader("Authorization", "Bearer t");
                request.setRawHeader("X-API-Key", "k");
                done(request);
            },
            Qt::QueuedConnection);
    }
};

// Wraps `content` as the one choice of a streamed chunk. The compact form keeps the JSON on a
// single line, as a line break would end the event's data field early.
QByteArray delta(const QJsonObject& content)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("model"), QStringLiteral("gpt-4o")},
                                     {QStringLiteral("choices"),
                                      QJsonArray{QJsonObject{{QStringLiteral("delta"), content}}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// The cloud chat-completions client against a loopback stand-in for the account service.
class LiteLLMTest : public QObject
{
    Q_OBJECT

    HttpFake server;
    FakeAuthorizer authorizer;
    // Shared as a raw pointer from initTestCase() on, so it must live until cleanupTestCase()
    // takes the pointer back.
    std::unique_ptr<UserDefaults> defaults;

    // Callers have to name T, since it cannot be deduced from a lambda passed for a std::function.
    // When the future does not settle, the test is marked failed and an empty T comes back.
    template <typename T>
    T answered(std::function<QFuture<T>()> fn)
    {
        return settle(fn());
    }

    Result<QString> send(QStringList* chunks = nullptr, const QList<LiteLLMService::Entry>& conversation = {})
    {
        // The service is local to this call; answered() blocks until the future settles or the
        // time limit passes, so the service outlives the request it waits for.
        LiteLLMService service(server.url(), &authorizer);
        return answered<Result<QString>>([&] {
            return service.sendMessages(QStringLiteral("U"), QStringLiteral("S"), conversation,
                                        QStringLiteral("m"), [chunks](const QString& text) {
                                            // Tests that look at the final text alone pass no
                                            // list, and the partial texts are dropped.
                                            if (chunks)
                                                chunks->append(text);
                                        });
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.start());
        defaults = std::make_unique<UserDefaults>(TestServices::scratchDir(QStringLiteral("litellm")) +
                                                  QStringLiteral("/d.conf"));
        UserDefaults::setShared(defaults.get());
    }
    // Runs after the last test, while `defaults` still exists, so the shared pointer never
    // outlives its object.
    void cleanupTestCase() { UserDefaults::setShared(nullptr); }
    // Qt Test calls this before each test function and also before each data row, so the rows of
    // errors() start without recorded requests too.
    void init()
    {
        server.clearRequests();
        authorizer.failure.reset();
    }

    void streamedAnswer()
    {
        // The second piece contains "data:" inside its text; it must come through as content and
        // not be taken for the start of another field.
        server.route("POST", QString::fromLatin1(LiteLLMService::path),
                     HttpFake::Response::events(
                         {delta({{QStringLiteral("role"), QStringLiteral("assistant")},
                                 {QStringLiteral("content"), QStringLiteral("A")}}),
                          delta({{QStringLiteral("content"), QStringLiteral(" data: B")}}), "[DONE]"},
                         10));
        QStringList chunks;
        // The conversation brings a system message of its own, which the expected body below
        // leaves out: the one given to sendMessages() takes its place.
        const QList<LiteLLMService::Entry> conversation{
            {QStringLiteral("system"), QStringLiteral("old system")},
            {QStringLiteral("user"), QStringLiteral("hi")},
            {QStringLiteral("assistant"), QStringLiteral("hello")}};
        QCOMPARE(send(&chunks, conversation), Result<QString>(QStringLiteral("A data: B")));
        // The callback gets the whole text so far, not the new piece: "A" first, then "A data: B".
        QCOMPARE(chunks, (QStringList{QStringLiteral("A"), QStringLiteral("A data: B")}));

        // value(0) gives an empty request when none arrived, so the comparisons below fail instead
        // of reading past the list.
        const HttpFake::Request request = server.requests().value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer t"));
        QCOMPARE(request.header("x-api-key"), QByteArray("k"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.header("accept"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // The objects are compared whole, so an extra member fails as much as a missing one, while
        // the order of members does not matter. The order of messages does: system text, earlier
        // turns, then the new user message. The temperature of 0.7 comes from sendMessages(), as
        // send() passes none.
        QCOMPARE(body,
                 (QJsonObject{{QStringLiteral("model"), QStringLiteral("m")},
                              {QStringLiteral("temperature"), 0.7},
                              {QStringLiteral("stream"), true},
                              {QStringLiteral("messages"),
                               QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                                      {QStringLiteral("content"), QStringLiteral("S")}},
                                          QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                      {QStringLiteral("content"), QStringLiteral("hi")}},
                                          QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                      {QStringLiteral("content"), QStringLiteral("hello")}},
                                          QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                      {QStringLiteral("content"), QStringLiteral("U")}}}}}));
    }

    // A tool call may arrive in pieces that repeat its id. The two for c1 join to the name
    // "get_weather" and the arguments {"a":1}, while c2 starts a second call.
    void streamedToolCalls()
    {
        // The arguments are a string holding JSON and not an object, so a piece may stop anywhere,
        // as "{"a"" does.
        const auto tool = [](const QString& id, const QString& name, const QString& arguments) {
            return QJsonObject{
                {QStringLiteral("tool_calls"),
                 QJsonArray{QJsonObject{
                     {QStringLiteral("id"), id},
                     {QStringLiteral("type"), QStringLiteral("function")},
                     {QStringLiteral("function"), QJsonObject{{QStringLiteral("name"), name},
                                                              {QStringLiteral("arguments"), arguments}}}}}}};
        };
        server.route(
            "POST", QString::fromLatin1(LiteLLMService::path),
            HttpFake::Response::events(
                {delta(tool(QStringLiteral("c1"), QStringLiteral("get_"), QStringLiteral("{\"a\""))),
                 delta(tool(QStringLiteral("c1"), QStringLiteral("weather"), QStringLiteral(":1}"))),
                 delta(tool(QStringLiteral("c2"), QStringLiteral("now"), QStringLiteral("{}"))), "[DONE]"}));
        LiteLLMService service(server.url(), &authorizer);
        const auto completion = answered<LiteLLMService::Outcome<LiteLLMService::ChatCompletion>>(
            [&] { return service.createChatCompletion({}, QStringLiteral("m"), 0.2, true); });
        QVERIFY(completion.has_value());
        // No piece carried a role, so "assistant" is what the client fills in; the model name
        // comes from delta().
        QCOMPARE(completion->role, QStringLiteral("assistant"));
        QCOMPARE(completion->content, QString());
        QCOMPARE(completion->model, QStringLiteral("gpt-4o"));
        QCOMPARE(
            completion->toolCalls.value(),
            (QList<LiteLLMService::ToolCall>{{QStringLiteral("c1"),
                                              QStringLiteral("function"),
                                              {QStringLiteral("get_weather"), QStringLiteral("{\"a\":1}")}},
                                             {QStringLiteral("c2"),
                                              QStringLiteral("function"),
                                              {QStringLiteral("now"), QStringLiteral("{}")}}}));
    }

    // Content given as a list of parts is reported in two ways: the text parts joined by a line
    // break, and the complete list of three, in which the image keeps its place at index 1.
    void plainAnswer()
    {
        server.route("POST", QString::fromLatin1(LiteLLMService::path),
                     HttpFake::Response::json(
                         R"({"model":"gpt-4o","usage":{"prompt_tokens":3},"choices":[{"finish_reason":"stop",
                         "message":{"role":"assistant","content":[{"type":"text","text":"one"},{"type":"image_url","image_url":{"url":"u"}},{"type":"text","text":"two"}]}}]})"));
        LiteLLMService service(server.url(), &authorizer);
        const auto completion = answered<LiteLLMService::Outcome<LiteLLMService::ChatCompletion>>(
            [&] { return service.createChatCompletion({}, QStringLiteral("m"), 0.2, false); });
        // QVERIFY leaves the test function on failure, so the completion is not read below when
        // the call gave an error.
        QVERIFY(completion.has_value());
        QCOMPARE(completion->content, QStringLiteral("one\ntwo"));
        QCOMPARE(completion->contentParts->size(), 3);
        QCOMPARE(completion->contentParts->at(1).imageUrl, std::optional<QString>(QStringLiteral("u")));
        QVERIFY(!completion->toolCalls);
    }

    // The expected code tells where a call failed: 3 for a bad status while streaming, 4 for one
    // in plain mode, 5 for a good status with a body that cannot be used.
    void errors_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // A message inside the body's "error" object is preferred; the other rows with a bad
        // status get a text made from the status.
        QTest::newRow("error message")
            << true << 401 << QByteArray(R"({"error":{"message":"Invalid token"}})") << 3 << "Invalid token";
        QTest::newRow("plain text") << true << 500 << QByteArray("oops") << 3
                                    << "HTTP error with status code 500";
        // 199 and 300 lie just outside the range that counts as success, and both must be errors
        // even though their body is valid JSON.
        QTest::newRow("below 200") << true << 199 << QByteArray("{}") << 3
                                   << "HTTP error with status code 199";
        QTest::newRow("300") << true << 300 << QByteArray("{}") << 3 << "HTTP error with status code 300";
        QTest::newRow("plain mode") << false << 429 << QByteArray("{}") << 4
                                    << "HTTP error with status code 429";
        QTest::newRow("not JSON") << false << 200 << QByteArray("nope") << 5
                                  << "Failed to parse LiteLLM response as JSON";
        // 299 still counts as success, so the failure reported is the empty list of choices and
        // not the status.
        QTest::newRow("no message") << false << 299 << QByteArray(R"({"choices":[]})") << 5
                                    << "Failed to extract message from LiteLLM response";
    }
    void errors()
    {
        QFETCH(bool, stream);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, message);
        server.route("POST", QString::fromLatin1(LiteLLMService::path),
                     HttpFake::Response::text(body, status));
        LiteLLMService service(server.url(), &authorizer);
        // Has to exist before the call, so that what the client logs during it is captured.
        LogCapture log;
        const auto completion = answered<LiteLLMService::Outcome<LiteLLMService::ChatCompletion>>(
            [&] { return service.createChatCompletion({}, QStringLiteral("m"), 0.2, stream); });
        QVERIFY(!completion.has_value());
        QCOMPARE(completion.error().error, (Error{QStringLiteral("LiteLLMService"), code, message}));
        // Rows with code 5 had a good status, and for 199 just the code and message are checked.
        // The other four must hand the status and the raw body to the caller.
        if (code != 5 && status >= 200) {
            QCOMPARE(completion.error().statusCode, status);
            QCOMPARE(completion.error().responseBody, QString::fromUtf8(body));
            QVERIFY(!log.contains(QString::fromUtf8(body))); // the body stays out of the log
        }
    }

    // The highest status that counts as success. The body also ends without "[DONE]", so the end
    // of the response alone must complete the answer.
    void successBoundaries()
    {
        server.route(
            "POST", QString::fromLatin1(LiteLLMService::path),
            HttpFake::Response::text(
                "data: " + delta({{QStringLiteral("content"), QStringLiteral("ok")}}) + "\n\n", 299));
        QCOMPARE(send(), Result<QString>(QStringLiteral("ok")));
    }

    void accountFailureReachesTheCaller()
    {
        // The error has to arrive with its own domain and code, not wrapped in one of the
        // client's. The request count of 0 shows that nothing is sent without authorization.
        authorizer.failure = Error{QStringLiteral("AuthError"), 2, QStringLiteral("Session expired")};
        QCOMPARE(send(), Result<QString>(std::unexpected(*authorizer.failure)));
        QCOMPARE(server.requestCount(), 0);
    }

    // An empty URL must give an error through the future like other failures, so the caller needs
    // no separate check before sending.
    void missingAddress()
    {
        LiteLLMService service(QUrl(), &authorizer);
        const Result<QString> sent = answered<Result<QString>>(
            [&] { return service.sendMessages(QStringLiteral("U"), {}, {}, QStringLiteral("m"), {}); });
        QCOMPARE(sent.error(),
                 (Error{QStringLiteral("LiteLLMService"), 1, QStringLiteral("Invalid LiteLLM API URL")}));
    }
};

// Creates a QCoreApplication without a GUI, which FakeAuthorizer needs as the target of its queued
// calls.
QTEST_GUILESS_MAIN(LiteLLMTest)
#include "tst_litellm.moc"
