/*
 * Sends chat-completion requests over HTTP and turns the reply, plain JSON or server-sent events,
 * into one ChatCompletion. createChatCompletion checks the address, waits for the authorizer's
 * answer and hands over to send, which posts the body and keeps the running state in a shared
 * Exchange. Bytes of a successful stream pass through the event parser into StreamState as they
 * come in; other bytes are collected until the reply finishes. finishExchange then settles the
 * outcome for both kinds. Failures travel as values inside the future, and parseReply applies the
 * same reading rules to a body already at hand.
 */
#include "LiteLLMService.h"
#include "Async.h"

#include "RequestAuthorizer.h"
#include "ServerSentEvents.h"
#include "log/Log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QStringDecoder>
#include <QThread>

TALVO_LOGGING_CATEGORY(lcLiteLLMService, "LiteLLMService")

namespace {

// The error domain for failures decided here. Transport errors carry "QNetworkReply" instead, and
// an authorizer's error keeps its own domain, so a code means something only together with its
// domain.
const QString domain = QStringLiteral("LiteLLMService");

// The free functions below have no QObject::tr to call. The context is the class name, which is
// also the one the member functions' tr uses, so both look in the same place for translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("LiteLLMService", text);
}

// For failures without a usable HTTP error reply: the status stays 0 and the body empty.
// httpFailure fills in both.
LiteLLMService::Failure failure(LiteLLMService::ErrorCode code, const QString& message)
{
    return {Error{domain, int(code), message}, 0, {}};
}

// Accepts a tool call when id, type, name and arguments are all strings, which may be empty.
// toObject() yields an empty object for other JSON types, so a malformed element ends in nullopt
// without a separate check. The arguments stay as text and are not parsed here.
std::optional<LiteLLMService::ToolCall> toolCallFrom(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QJsonObject function = object.value(QLatin1String("function")).toObject();
    if (!object.value(QLatin1String("id")).isString() || !object.value(QLatin1String("type")).isString() ||
        !function.value(QLatin1String("name")).isString() ||
        !function.value(QLatin1String("arguments")).isString())
        return std::nullopt;
    return LiteLLMService::ToolCall{object.value(QLatin1String("id")).toString(),
                                    object.value(QLatin1String("type")).toString(),
                                    {function.value(QLatin1String("name")).toString(),
                                     function.value(QLatin1String("arguments")).toString()}};
}

// Reads one element of an array-valued content. A returned part has either text or imageUrl set,
// not both, and callers rely on that by testing part->text to tell the two kinds apart. Other
// types, or a missing string, give nullopt.
std::optional<LiteLLMService::ContentPart> partFrom(const QJsonObject& part)
{
    const QString type = part.value(QLatin1String("type")).toString();
    if (type == QLatin1String("text") && part.value(QLatin1String("text")).isString())
        return LiteLLMService::ContentPart{type, part.value(QLatin1String("text")).toString(), {}, {}};
    if (type == QLatin1String("image_url")) {
        const QJsonObject image = part.value(QLatin1String("image_url")).toObject();
        if (!image.isEmpty() && image.value(QLatin1String("url")).isString()) {
            // The detail is optional: an image without it is still accepted, and imageDetail then
            // stays unset.
            std::optional<QString> detail;
            if (image.value(QLatin1String("detail")).isString())
                detail = image.value(QLatin1String("detail")).toString();
            return LiteLLMService::ContentPart{
                type, {}, image.value(QLatin1String("url")).toString(), detail};
        }
    }
    return std::nullopt;
}

// What the streamed events have said so far.
struct StreamState
{
    LiteLLMService::ChatCompletion completion;
    // Borrowed, and must be set before the first event is applied, because chunk() dereferences it
    // unchecked. The handler it points to may be an empty std::function, which chunk() does check.
    const LiteLLMService::ChunkHandler* onChunk = nullptr;

    // Hands over the whole text so far, not the new fragment: after "Hel" and "lo" the handler has
    // seen "Hel" and then "Hello". Callers must therefore replace what they show and not append to
    // it.
    void chunk()
    {
        if (*onChunk)
            (*onChunk)(completion.content);
    }

    // Takes the data of one event. Anything unreadable is skipped and not reported as a failure,
    // so one bad event does not lose the text already gathered or the events that follow.
    void apply(const QByteArray& data)
    {
        const QByteArray trimmed = data.trimmed();
        // "[DONE]" is the end marker of the stream and not JSON; without this test it would be
        // logged as a parse error.
        if (trimmed.isEmpty() || trimmed == "[DONE]")
            return;
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(trimmed, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            qCWarning(lcLiteLLMService).noquote()
                << "Error parsing streaming JSON chunk:" << parseError.errorString();
            return;
        }
        if (!document.isObject())
            return;
        const QJsonObject object = document.object();
        // The first event that names a model decides; later names are ignored, which also keeps
        // the log to one line per stream.
        if (completion.model.isEmpty() && object.value(QLatin1String("model")).isString()) {
            completion.model = object.value(QLatin1String("model")).toString();
            qCInfo(lcLiteLLMService).noquote() << "Stream using model:" << completion.model;
        }
        // Just the first choice is followed. An event without choices ends here, after its model
        // name has been taken.
        const QJsonArray choices = object.value(QLatin1String("choices")).toArray();
        if (choices.isEmpty() || !choices.first().isObject())
            return;
        const QJsonObject choice = choices.first().toObject();
        if (choice.value(QLatin1String("delta")).isObject())
            applyDelta(choice.value(QLatin1String("delta")).toObject());
        // A JSON null is not a string and so is passed over, as is the literal text "null". The
        // reason is only logged; it does not stop the stream from being read.
        const QJsonValue finish = choice.value(QLatin1String("finish_reason"));
        if (finish.isString() && finish.toString() != QLatin1String("null"))
            qCInfo(lcLiteLLMService).noquote() << "Stream complete with finish_reason:" << finish.toString();
    }

    // Merges one delta into the completion. Text, function calls and tool calls are tested
    // independently, so a single delta may carry several of them.
    void applyDelta(const QJsonObject& delta)
    {
        if (delta.value(QLatin1String("role")).isString())
            completion.role = delta.value(QLatin1String("role")).toString();
        const QJsonValue content = delta.value(QLatin1String("content"));
        // Content comes either as a plain string, appended as it is, or as an array of typed
        // parts.
        if (content.isString()) {
            completion.content += content.toString();
            chunk();
        } else if (content.isArray()) {
            // Set as soon as an array arrives, even an empty one, so an unset contentParts means
            // that no array was seen.
            if (!completion.contentParts)
                completion.contentParts = QList<LiteLLMService::ContentPart>();
            for (const QJsonValue& element : content.toArray()) {
                const std::optional<LiteLLMService::ContentPart> part = partFrom(element.toObject());
                if (!part)
                    continue;
                completion.contentParts->append(*part);
                // Text parts are joined without a separator, since they continue a stream;
                // parsePlainReply puts a line break between them. An image part adds nothing to
                // content and does not trigger the handler.
                if (part->text) {
                    completion.content += *part->text;
                    chunk();
                }
            }
        }
        if (delta.value(QLatin1String("function_call")).isObject()) {
            const QJsonObject call = delta.value(QLatin1String("function_call")).toObject();
            // A missing field reads as an empty string, so the appends below leave that half of
            // the call as it was.
            const QString name = call.value(QLatin1String("name")).toString();
            const QString arguments = call.value(QLatin1String("arguments")).toString();
            // The first fragment creates the call and later ones extend it. Arguments "{\"a\":"
            // followed by "1}" become {"a":1}, which is valid JSON only once the last fragment is
            // in.
            if (!completion.functionCall) {
                completion.functionCall = LiteLLMService::FunctionCall{name, arguments};
            } else {
                completion.functionCall->name += name;
                completion.functionCall->arguments += arguments;
            }
        }
        const QJsonArray toolCalls = delta.value(QLatin1String("tool_calls")).toArray();
        for (const QJsonValue& element : toolCalls) {
            const std::optional<LiteLLMService::ToolCall> call = toolCallFrom(element);
            if (!call)
                continue;
            if (!completion.toolCalls)
                completion.toolCalls = QList<LiteLLMService::ToolCall>();
            // Fragments belong together when their ids match. With id "c1", arguments "{\"x\"" and
            // then ":2}" give one entry holding {"x":2}; a new id starts another entry, in order
            // of arrival.
            auto existing = std::find_if(completion.toolCalls->begin(), completion.toolCalls->end(),
                                         [&](const LiteLLMService::ToolCall& c) { return c.id == call->id; });
            if (existing == completion.toolCalls->end()) {
                completion.toolCalls->append(*call);
            } else {
                // The type is replaced while name and arguments are extended: a repeated
                // "function" must not turn into "functionfunction".
                existing->type = call->type;
                existing->function.name += call->function.name;
                existing->function.arguments += call->function.arguments;
            }
        }
    }
};

// Reads a complete JSON answer. It needs an object whose first choice holds a message object;
// other fields are optional and leave the defaults of ChatCompletion in place when absent.
LiteLLMService::Outcome<LiteLLMService::ChatCompletion> parsePlainReply(const QByteArray& body)
{
    // The decoded text serves the log alone, while the JSON parser works on the raw bytes.
    // hasError() may be asked only after the conversion to QString, because that is when the bytes
    // are actually decoded.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    Log::userContent(lcLiteLLMService(),
                     QStringLiteral("LiteLLM non-streaming response: ") +
                         (decoder.hasError() ? QStringLiteral("Unable to decode response") : text).left(100) +
                         QStringLiteral("..."));
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Covers both a body that is not JSON and one whose top level is something else, such as an
    // array.
    if (!document.isObject())
        return std::unexpected(failure(LiteLLMService::ErrorCode::invalidResponse,
                                       tr("Failed to parse LiteLLM response as JSON")));
    const QJsonObject object = document.object();
    LiteLLMService::ChatCompletion completion;
    if (object.value(QLatin1String("model")).isString()) {
        completion.model = object.value(QLatin1String("model")).toString();
        qCInfo(lcLiteLLMService).noquote() << "Response from model:" << completion.model;
    }
    // Token counts go to the log and not into the result. A count that is missing shows as 0.
    if (object.value(QLatin1String("usage")).isObject()) {
        const QJsonObject usage = object.value(QLatin1String("usage")).toObject();
        qCInfo(lcLiteLLMService).noquote()
            << QStringLiteral("Token usage - Prompt: %1, Completion: %2, Total: %3")
                   .arg(usage.value(QLatin1String("prompt_tokens")).toInt())
                   .arg(usage.value(QLatin1String("completion_tokens")).toInt())
                   .arg(usage.value(QLatin1String("total_tokens")).toInt());
    }
    const QJsonArray choices = object.value(QLatin1String("choices")).toArray();
    // toObject() gives an empty object when the first choice is not one, so this single test
    // covers a missing choice, a choice of the wrong type and a missing message.
    if (choices.isEmpty() || !choices.first().toObject().value(QLatin1String("message")).isObject())
        return std::unexpected(failure(LiteLLMService::ErrorCode::invalidResponse,
                                       tr("Failed to extract message from LiteLLM response")));
    const QJsonObject choice = choices.first().toObject();
    if (choice.value(QLatin1String("finish_reason")).isString())
        qCInfo(lcLiteLLMService).noquote()
            << "Response finished due to:" << choice.value(QLatin1String("finish_reason")).toString();
    const QJsonObject message = choice.value(QLatin1String("message")).toObject();
    if (message.value(QLatin1String("role")).isString())
        completion.role = message.value(QLatin1String("role")).toString();
    if (message.value(QLatin1String("content")).isString())
        completion.content = message.value(QLatin1String("content")).toString();
    const QJsonObject call = message.value(QLatin1String("function_call")).toObject();
    // Both fields must be strings here, unlike in a stream, where a fragment may bring just one of
    // them.
    if (call.value(QLatin1String("name")).isString() && call.value(QLatin1String("arguments")).isString()) {
        completion.functionCall = LiteLLMService::FunctionCall{
            call.value(QLatin1String("name")).toString(), call.value(QLatin1String("arguments")).toString()};
        qCInfo(lcLiteLLMService).noquote() << "Function call detected:" << completion.functionCall->name;
    }
    const QJsonArray toolCalls = message.value(QLatin1String("tool_calls")).toArray();
    if (!toolCalls.isEmpty()) {
        qCInfo(lcLiteLLMService).noquote() << "Tool calls detected:" << toolCalls.size();
        // A non-empty array sets the list even if none of its elements can be read, so a set
        // toolCalls may still be empty.
        completion.toolCalls = QList<LiteLLMService::ToolCall>();
        for (const QJsonValue& element : toolCalls) {
            if (const auto tool = toolCallFrom(element)) {
                qCInfo(lcLiteLLMService).noquote() << QStringLiteral("Tool call: %1 (ID: %2, Type: %3)")
                                                          .arg(tool->function.name, tool->id, tool->type);
                completion.toolCalls->append(*tool);
            }
        }
    }
    // toArray() is empty when content is a string, so either the string assignment above or this
    // block fills the text, not both.
    const QJsonArray parts = message.value(QLatin1String("content")).toArray();
    if (!parts.isEmpty()) {
        qCInfo(lcLiteLLMService).noquote()
            << QStringLiteral("Multi-modal content detected with %1 parts").arg(parts.size());
        completion.contentParts = QList<LiteLLMService::ContentPart>();
        for (const QJsonValue& element : parts) {
            const std::optional<LiteLLMService::ContentPart> part = partFrom(element.toObject());
            if (!part)
                continue;
            completion.contentParts->append(*part);
            // Text parts are joined by line breaks: "a" and "b" give "a\nb". Testing for empty
            // content first keeps a break from appearing before the first text.
            if (part->text)
                completion.content =
                    completion.content.isEmpty() ? *part->text : completion.content + u'\n' + *part->text;
            else
                Log::userContent(lcLiteLLMService(),
                                 QStringLiteral("Image URL detected: ") + part->imageUrl.value_or(QString()));
        }
    }
    return completion;
}

LiteLLMService::Failure httpFailure(LiteLLMService::ErrorCode code, int status, const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString bodyText = decoder.decode(body);
    // A body that is not valid UTF-8 is replaced as a whole, so the failure's responseBody then
    // holds this placeholder.
    if (decoder.hasError())
        bodyText = QStringLiteral("Unknown error");
    QString message = QStringLiteral("HTTP error with status code ") + QString::number(status);
    // A body that is not JSON parses to a null document, whose object() is empty; the general
    // message then stands.
    const QJsonObject error = QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toObject();
    if (error.value(QLatin1String("message")).isString())
        message = error.value(QLatin1String("message")).toString();
    // The body may echo what the user sent: only its size reaches the log unless verbose logging is on.
    Log::warning(lcLiteLLMService(),
                 QStringLiteral("LiteLLM API Error: status %1, %2 bytes").arg(status).arg(body.size()));
    Log::userContent(lcLiteLLMService(), QStringLiteral("Response Body: ") + bodyText);
    return {Error{domain, int(code), message}, status, bodyText};
}

} // namespace

LiteLLMService::LiteLLMService(QUrl baseUrl, RequestAuthorizer* authorizer, QObject* parent)
    : QObject(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_authorizer(authorizer)
    , m_network(new QNetworkAccessManager(this))
{}

// With the variable unset the result is an empty URL, which createChatCompletion answers with
// invalidRequest without sending anything.
QUrl LiteLLMService::defaultBaseUrl()
{
    return QUrl(qEnvironmentVariable("TALVO_ACCOUNT_SERVICE_URL"));
}

// Optional settings appear in the body only when given, so the server's defaults apply to the
// rest.
QByteArray LiteLLMService::requestBody(const QList<QJsonObject>& messages, const QString& model,
                                       double temperature, bool stream, const Options& options)
{
    QJsonArray entries;
    for (const QJsonObject& message : messages)
        entries.append(message);
    QJsonObject body{{QStringLiteral("model"), model},
                     {QStringLiteral("messages"), entries},
                     {QStringLiteral("temperature"), temperature},
                     {QStringLiteral("stream"), stream}};
    if (options.maxTokens)
        body.insert(QStringLiteral("max_tokens"), *options.maxTokens);
    if (!options.functions.isEmpty()) {
        body.insert(QStringLiteral("functions"), options.functions);
        // functionCall is written only along with a function list; without one it is dropped
        // silently.
        if (options.functionCall)
            body.insert(QStringLiteral("function_call"), *options.functionCall);
    }
    if (!options.tools.isEmpty())
        body.insert(QStringLiteral("tools"), options.tools);
    if (options.responseFormat) {
        QJsonObject format;
        // The map becomes a flat object of strings: an entry "type" with the value "json_object"
        // is sent as "response_format":{"type":"json_object"}.
        for (auto it = options.responseFormat->cbegin(); it != options.responseFormat->cend(); ++it)
            format.insert(it.key(), it.value());
        body.insert(QStringLiteral("response_format"), format);
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QFuture<LiteLLMService::Outcome<LiteLLMService::ChatCompletion>>
LiteLLMService::createChatCompletion(const QList<QJsonObject>& messages, const QString& model,
                                     double temperature, bool stream, const Options& options,
                                     ChunkHandler onChunk)
{
    // The network manager belongs to this object's thread and must be used from there. The check
    // exists only in builds with assertions enabled.
    Q_ASSERT(QThread::currentThread() == thread());
    using Answer = Outcome<ChatCompletion>;
    QUrl url = m_baseUrl;
    // QUrl accepts relative addresses as valid, such as a bare host name, which it takes for a
    // path. Scheme and host are therefore tested separately.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return QtFuture::makeReadyFuture<Answer>(
            std::unexpected(failure(ErrorCode::invalidRequest, tr("Invalid LiteLLM API URL"))));
    // Replaces the whole path, so one that was part of the base address is lost.
    url.setPath(QString::fromLatin1(path));
    QNetworkRequest request(url);
    // Counts the time without any transferred bytes and not the total duration: a stream may run
    // longer than 60000 ms as long as data keeps coming.
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");

    if (!m_authorizer)
        return QtFuture::makeReadyFuture<Answer>(std::unexpected(
            failure(ErrorCode::invalidRequest, tr("No account is available for the request"))));
    // The authorizer may answer on any thread; the request goes out from this one.
    auto promise = std::make_shared<QPromise<Result<QNetworkRequest>>>();
    promise->start();
    QFuture<Result<QNetworkRequest>> authorized = promise->future();
    // The callback holds a share of the promise, so the answer may come after this function has
    // returned. If the callback is destroyed without being called, the promise's destructor
    // cancels the future.
    m_authorizer->authorize(request, [promise](Result<QNetworkRequest> outcome) {
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    // Written now, because messages and options are the caller's references and may be gone by the
    // time the authorizer answers.
    const QByteArray body = requestBody(messages, model, temperature, stream, options);
    return Async::then(authorized, this,
                       [this, body, stream, onChunk = std::move(onChunk)](
                           const Result<QNetworkRequest>& signedRequest) -> QFuture<Answer> {
                           // The authorizer's error is passed on unchanged, with status 0 since
                           // nothing has been posted yet.
                           if (!signedRequest)
                               return QtFuture::makeReadyFuture<Answer>(
                                   std::unexpected(Failure{signedRequest.error(), 0, {}}));
                           if (body.isEmpty())
                               return QtFuture::makeReadyFuture<Answer>(std::unexpected(failure(
                                   ErrorCode::serializationFailed, tr("Failed to serialize request body"))));
                           // The authorized copy is what goes out, not the request built above.
                           return send(*signedRequest, body, stream, onChunk);
                       });
}

LiteLLMService::Outcome<LiteLLMService::ChatCompletion>
LiteLLMService::parseReply(const QByteArray& body, bool stream, const ChunkHandler& onChunk)
{
    // Without `stream` the handler is not used at all.
    if (!stream)
        return parsePlainReply(body);
    ServerSentEvents events;
    StreamState state;
    // Pointing at the caller's handler is enough here, since the state does not outlive this call.
    state.onChunk = &onChunk;
    for (const QByteArray& data : events.feed(body))
        state.apply(data);
    // finish() can return events too, so it must come after the last feed() and its events are
    // applied in the same way.
    for (const QByteArray& data : events.finish())
        state.apply(data);
    return state.completion;
}

// One exchange: a successful stream is read event by event as it arrives; anything else is read whole.
struct LiteLLMService::Exchange
{
    bool stream = false;
    // The exchange keeps its own copy, because the reference passed to send ends long before the
    // stream does.
    ChunkHandler onChunk;
    ServerSentEvents events;
    StreamState state;
    // Holds plain replies, error bodies, and the bytes still unread when the reply finishes.
    QByteArray whole;
    // Counts bytes for the closing log line; no decision depends on it.
    qsizetype streamedBytes = 0;
    QPromise<Outcome<ChatCompletion>> promise;
};

// Posts the request and returns at once; the two connections below do the rest from the event
// loop. They share the Exchange, which lives as long as either of them holds it.
QFuture<LiteLLMService::Outcome<LiteLLMService::ChatCompletion>>
LiteLLMService::send(QNetworkRequest request, const QByteArray& body, bool stream,
                     const ChunkHandler& onChunk)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->stream = stream;
    exchange->onChunk = onChunk;
    // Points into the exchange itself, so the object must stay at its address from here on. The
    // shared pointer ensures that, where copying the exchange would leave the pointer on the old
    // one.
    exchange->state.onChunk = &exchange->onChunk;
    exchange->promise.start();
    QFuture<Outcome<ChatCompletion>> future = exchange->promise.future();
    QNetworkReply* reply = m_network->post(request, body);
    connect(reply, &QNetworkReply::readyRead, this, [reply, exchange] {
        const QByteArray bytes = reply->readAll();
        // The status line has arrived by the time there is body data, so this can be decided per
        // batch. An error reply to a streaming request is collected whole, because its body is an
        // error description and not events.
        if (exchange->stream && isSuccess(*reply)) {
            exchange->streamedBytes += bytes.size();
            for (const QByteArray& data : exchange->events.feed(bytes))
                exchange->state.apply(data);
        } else {
            exchange->whole += bytes;
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, exchange] {
        // Deletion is deferred because this slot runs inside the reply's own signal, and
        // finishExchange still reads from the reply below.
        reply->deleteLater();
        exchange->promise.addResult(finishExchange(*reply, *exchange));
        exchange->promise.finish();
    });
    return future;
}

// A reply without an HTTP status gives an invalid QVariant, which converts to 0 and so counts as
// no success.
bool LiteLLMService::isSuccess(const QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

// Decides the outcome once the reply has ended. The order of the checks matters: no HTTP answer at
// all, then a bad status, then a broken transfer, and only then the content.
LiteLLMService::Outcome<LiteLLMService::ChatCompletion> LiteLLMService::finishExchange(QNetworkReply& reply,
                                                                                       Exchange& exchange)
{
    // Picks up bytes that no readyRead has delivered. For a successful stream these are the unread
    // tail, as the earlier bytes went straight to the parser.
    exchange.whole += reply.readAll();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const ErrorCode code = exchange.stream ? ErrorCode::streamingRequestFailed : ErrorCode::requestFailed;
    if (!status.isValid()) {
        // No status means that no HTTP answer came, for example after a refused connection, so the
        // transport error is the best explanation available.
        if (reply.error() != QNetworkReply::NoError)
            return std::unexpected(Failure{
                Error{QStringLiteral("QNetworkReply"), int(reply.error()), reply.errorString()}, 0, {}});
        return std::unexpected(failure(code, tr("Invalid HTTP response")));
    }
    // Must come before the general error test: Qt also reports an error for statuses such as 404
    // or 500, and testing that first would lose the status and the server's message.
    if (!isSuccess(reply))
        return std::unexpected(httpFailure(code, status.toInt(), exchange.whole));
    // The headers promised success but the transfer broke off. The outcome is a failure and the
    // partial text is not part of it, although the chunk handler may already have received some.
    if (reply.error() != QNetworkReply::NoError)
        return std::unexpected(
            Failure{Error{QStringLiteral("QNetworkReply"), int(reply.error()), reply.errorString()}, 0, {}});
    if (!exchange.stream)
        return parsePlainReply(exchange.whole);

    // The tail goes through the same parser, which keeps an event intact when it was split between
    // the last readyRead and the end.
    if (!exchange.whole.isEmpty()) {
        exchange.streamedBytes += exchange.whole.size();
        for (const QByteArray& data : exchange.events.feed(exchange.whole))
            exchange.state.apply(data);
    }
    for (const QByteArray& data : exchange.events.finish())
        exchange.state.apply(data);
    qCInfo(lcLiteLLMService).noquote()
        << QStringLiteral("Processed LiteLLM streaming response of %1 bytes").arg(exchange.streamedBytes);
    Log::userContent(lcLiteLLMService(), QStringLiteral("Streaming response complete: ") +
                                             exchange.state.completion.content.left(50) +
                                             QStringLiteral("..."));
    return exchange.state.completion;
}

// A simpler front for createChatCompletion that yields just the text of the answer.
QFuture<Result<QString>> LiteLLMService::sendMessages(const QString& message, const QString& systemPrompt,
                                                      const QList<Entry>& conversation, const QString& model,
                                                      ChunkHandler onChunk)
{
    QList<QJsonObject> messages;
    messages.append(
        {{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), systemPrompt}});
    for (const Entry& entry : conversation) {
        // Leaves the given system prompt as the only system message, even if the stored
        // conversation has its own.
        if (entry.role != QLatin1String("system"))
            messages.append(
                {{QStringLiteral("role"), entry.role}, {QStringLiteral("content"), entry.content}});
    }
    messages.append({{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), message}});
    return Async::then(createChatCompletion(messages, model, 0.7, true, Options(), std::move(onChunk)), this,
                       [](const Outcome<ChatCompletion>& completion) -> Result<QString> {
                           // The result type has room for the error alone, so the status and body
                           // of the failure are dropped here.
                           if (!completion)
                               return std::unexpected(completion.error().error);
                           return completion->content;
                       });
}
