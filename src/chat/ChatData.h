#pragma once

#include "Error.h"
#include "chat/Message.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Failures of decoding a chat file, as `Error` values of the domain "ChatData".
enum class ChatDataError
{
    invalid = 1, // detail: what is wrong
};

QString chatDataErrorMessage(ChatDataError error, const QString& detail);

// The stored form of one chat: one compact JSON object per file. Decoding is all or nothing: one bad
// message makes the whole file unreadable, so a damaged file is never half-loaded and then saved over.
struct ChatData
{
    std::optional<QString> associatedNoteId;
    std::optional<QString> associatedMeetingNoteId;
    QString id;
    QString name;
    QString modelName;
    QList<Message> messages;
    std::optional<QDateTime> createdAt;

    friend bool operator==(const ChatData&, const ChatData&) = default;

    QByteArray encode() const;
    static Result<ChatData> decode(const QByteArray& json);

    static QJsonObject encodeMessage(const Message& message);
    // A message without an "id" gets one derived from the chat id, its position, its time and its content,
    // so every reading of the same file gives the same ids.
    static Result<Message> decodeMessage(const QJsonObject& object, const QString& chatId = {},
                                         int position = 0);

    // Dates are written as YYYY-MM-DDTHH:MM:SSZ in UTC, whole seconds.
    static QString formatDate(const QDateTime& date);
    // Accepts exactly that form, or a numeric offset instead of Z; no fractions, no date-only values.
    static std::optional<QDateTime> parseDate(const QString& text);
    // Exactly 36 characters, hexadecimal groups 8-4-4-4-12, either case.
    static std::optional<QUuid> parseUuid(const QString& text);
    static bool isUuidText(const QString& text);
};
