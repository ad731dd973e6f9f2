/*
 * Converts the message enums to and from their stored strings, creates messages and shortens text
 * for display or logs. Reading a string is exact and case-sensitive, so each value written by
 * rawValue reads back as itself. Unknown type and mode strings give nullopt and leave the fallback
 * to the caller, while an unknown role becomes Other.
 */
#include "chat/Message.h"

#include <QTextBoundaryFinder>

QString rawValue(LLMType type)
{
    return type == LLMType::Local ? QStringLiteral("local") : QStringLiteral("cloud");
}

QString rawValue(MessageType type)
{
    switch (type) {
    case MessageType::Text:
        return QStringLiteral("text");
    case MessageType::Image:
        return QStringLiteral("image");
    case MessageType::Audio:
        return QStringLiteral("audio");
    case MessageType::File:
        return QStringLiteral("file");
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return QStringLiteral("text");
}

QString rawValue(MessageMode mode)
{
    return mode == MessageMode::Utility ? QStringLiteral("utility") : QStringLiteral("chat");
}

std::optional<LLMType> llmTypeFromRaw(const QString& raw)
{
    if (raw == QLatin1String("cloud"))
        return LLMType::Cloud;
    if (raw == QLatin1String("local"))
        return LLMType::Local;
    return std::nullopt;
}

std::optional<MessageType> messageTypeFromRaw(const QString& raw)
{
    // Compares against rawValue, so reading cannot drift from writing; a new type must be added to
    // this list as well.
    for (MessageType type : {MessageType::Text, MessageType::Image, MessageType::Audio, MessageType::File}) {
        if (raw == rawValue(type))
            return type;
    }
    return std::nullopt;
}

std::optional<MessageMode> messageModeFromRaw(const QString& raw)
{
    if (raw == QLatin1String("utility"))
        return MessageMode::Utility;
    if (raw == QLatin1String("chat"))
        return MessageMode::Chat;
    return std::nullopt;
}

// Fields not set here keep their defaults: visible, text type, chat mode and final state.
Message Message::make(const QString& threadId, const QString& role, const QString& content, LLMType llmType,
                      const QDateTime& createdAt)
{
    Message message;
    message.id = QUuid::createUuid();
    message.threadId = threadId;
    message.role = role;
    message.content = content;
    message.llmType = llmType;
    message.createdAt = createdAt;
    return message;
}

QString Message::idString() const
{
    return uuidString(id);
}

// Judges by role and exact text, not by the state field.
bool Message::isPlaceholder() const
{
    return role == QLatin1String("assistant") && (content == kThinkingText || content == kLoadingModelText);
}

QString uuidString(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Counts grapheme clusters, not UTF-16 units. For three emoji of two units each and a count of 2,
// the boundaries are 2 and 4, so the first four units are returned.
QString firstCharacters(const QString& text, int count)
{
    // A text never has more clusters than units, so this one fits whole.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype position = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text ended before the count was reached: three such emoji with a count of 4 come
        // back whole.
        if (next < 0)
            return text;
        position = next;
        ++taken;
    }
    return text.left(position);
}

MessageRole messageRoleFromRaw(const QString& raw)
{
    if (raw == QLatin1String("user"))
        return MessageRole::User;
    if (raw == QLatin1String("assistant"))
        return MessageRole::Assistant;
    if (raw == QLatin1String("system"))
        return MessageRole::System;
    return MessageRole::Other;
}
