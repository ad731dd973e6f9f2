#pragma once

#include "Error.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class RequestAuthorizer;

// The client of the account service's chat-completions endpoint ("/api/v1/litellm/chat/completions").
// Lives on the main thread and never blocks it: an exchange answers through a future, and `onChunk` runs on
// the main thread with the text accumulated so far, once per text fragment, as the stream arrives.
class LiteLLMService : public QObject
{
    Q_OBJECT

public:
    struct FunctionCall
    {
        QString name;
        QString arguments;
        friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
    };
    struct ToolCall
    {
        QString id;
        QString type;
        FunctionCall function;
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };
    struct ContentPart
    {
        QString type; // "text" or "image_url"
        std::optional<QString> text;
        std::optional<QString> imageUrl;
        std::optional<QString> imageDetail;
        friend bool operator==(const ContentPart&, const ContentPart&) = default;
    };
    // The answer: an assistant message of the cloud back end, to be stored as the chat's Message.
    struct ChatCompletion
    {
        QString role = QStringLiteral("assistant");
        QString content;
        std::optional<FunctionCall> functionCall;
        std::optional<QList<ToolCall>> toolCalls;
        std::optional<QList<ContentPart>> contentParts;
        QString model; // as the reply named it, if it did
    };
    // One entry of the conversation sent to the endpoint.
    struct Entry
    {
        QString role;
        QString content;
    };
    // The cases of the domain "LiteLLMService"; HTTP errors carry the status and the body.
    enum class ErrorCode
    {
        invalidRequest = 1,     // no valid address, or no account to sign the request
        serializationFailed,    // the request body could not be written
        streamingRequestFailed, // a streamed exchange failed (HTTP status or no answer)
        requestFailed,          // a plain exchange failed (HTTP status or no answer)
        invalidResponse,        // the answer could not be read
    };
    struct Failure
    {
        Error error;
        int statusCode = 0;
        QString responseBody;
    };
    template <typename T>
    using Outcome = std::expected<T, Failure>;

    struct Options
    {
        std::optional<int> maxTokens;
        QJsonArray functions;
        std::optional<QJsonObject> functionCall;
        QJsonArray tools;
        std::optional<QMap<QString, QString>> responseFormat;
    };

    using ChunkHandler = std::function<void(const QString& accumulated)>;

    static constexpr int timeoutMs = 60000;
    static constexpr auto path = "/api/v1/litellm/chat/completions";

    // `baseUrl`: the account service (scheme and host). The authorizer must outlive the service.
    LiteLLMService(QUrl baseUrl, RequestAuthorizer* authorizer, QObject* parent = nullptr);

    // The address from TALVO_ACCOUNT_SERVICE_URL.
    static QUrl defaultBaseUrl();

    QFuture<Outcome<ChatCompletion>> createChatCompletion(const QList<QJsonObject>& messages,
                                                          const QString& model, double temperature,
                                                          bool stream, const Options& options = {},
                                                          ChunkHandler onChunk = {});

    // [system prompt] + the conversation without its system entries + the user's message; streamed, at 0.7.
    QFuture<Result<QString>> sendMessages(const QString& message, const QString& systemPrompt,
                                          const QList<Entry>& conversation, const QString& model,
                                          ChunkHandler onChunk);

    // The body of a request, written compactly.
    static QByteArray requestBody(const QList<QJsonObject>& messages, const QString& model,
                                  double temperature, bool stream, const Options& options);

    // A successful reply read whole: the JSON answer, or (`stream`) its server-sent events.
    static Outcome<ChatCompletion> parseReply(const QByteArray& body, bool stream,
                                              const ChunkHandler& onChunk = {});

private:
    struct Exchange;

    QFuture<Outcome<ChatCompletion>> send(QNetworkRequest request, const QByteArray& body, bool stream,
                                          const ChunkHandler& onChunk);
    static bool isSuccess(const QNetworkReply& reply);
    static Outcome<ChatCompletion> finishExchange(QNetworkReply& reply, Exchange& exchange);

    QUrl m_baseUrl;
    RequestAuthorizer* m_authorizer = nullptr;
    QNetworkAccessManager* m_network = nullptr;
};
