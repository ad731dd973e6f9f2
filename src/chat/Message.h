#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// Which kind of model back end a message concerns.
enum class LLMType
{
    Cloud,
    Local,
};

// How a message is rendered.
enum class MessageType
{
    Text,
    Image,
    Audio,
    File,
};

// The mode of the exchange a message belongs to; utility messages stay out of the model context.
enum class MessageMode
{
    Utility,
    Chat,
};

// Who wrote a message. The stored role string stays as it was written; this is how it reads.
enum class MessageRole
{
    User,      // exactly "user"
    Assistant, // exactly "assistant"
    System,    // exactly "system"
    Other,     // anything else, "User" included
};

// Where an answer is on its way. Kept in memory only: the chat file stores the text, not the state.
enum class MessageState
{
    Placeholder, // a status such as "Thinking..." until the first text arrives
    Streaming,   // the text so far
    Final,       // the whole text, or a message that was never streamed
    Failed,      // the answer ended with an error, which is its text
};

MessageRole messageRoleFromRaw(const QString& raw);

QString rawValue(LLMType type);
QString rawValue(MessageType type);
QString rawValue(MessageMode mode);
std::optional<LLMType> llmTypeFromRaw(const QString& raw);
std::optional<MessageType> messageTypeFromRaw(const QString& raw);
std::optional<MessageMode> messageModeFromRaw(const QString& raw);

struct FunctionCall
{
    QString name;
    // One opaque string, never parsed.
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

struct ImageURL
{
    QString url;
    std::optional<QString> detail;

    friend bool operator==(const ImageURL&, const ImageURL&) = default;
};

struct ContentPart
{
    QString type;
    std::optional<QString> text;
    std::optional<ImageURL> imageUrl;

    friend bool operator==(const ContentPart&, const ContentPart&) = default;
};

// One turn of a conversation, in the shape of a chat-completions message plus its display fields.
struct Message
{
    QUuid id;
    QString threadId;
    QString content;
    QString role;
    QDateTime createdAt;
    LLMType llmType = LLMType::Cloud;
    MessageType messageType = MessageType::Text;
    std::optional<QByteArray> imageData;
    MessageMode messageMode = MessageMode::Chat;
    std::optional<FunctionCall> functionCall;
    std::optional<QList<ToolCall>> toolCalls;
    std::optional<QList<ContentPart>> contentParts;
    bool isVisible = true;
    MessageState state = MessageState::Final;

    friend bool operator==(const Message&, const Message&) = default;

    // A new text message with a fresh id, created now.
    static Message make(const QString& threadId, const QString& role, const QString& content, LLMType llmType,
                        const QDateTime& createdAt);

    // The upper-case 36-character form used in files, notifications and logs.
    QString idString() const;
    bool isPlaceholder() const;
    MessageRole roleKind() const { return messageRoleFromRaw(role); }
};

// The two texts of an answer that has not started yet.
inline const QString kThinkingText = QStringLiteral("Thinking...");
inline const QString kLoadingModelText = QStringLiteral("Loading model...");

QString uuidString(const QUuid& id);

// The first `count` user-perceived characters of a text; never splits a surrogate pair or a grapheme cluster.
QString firstCharacters(const QString& text, int count);
