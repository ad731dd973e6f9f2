/*
 * Turns a chat into compact JSON and reads it back, checking the type of the fields it uses along
 * the way. Encoding runs from `encode` through `encodeMessage` to the small encoders for calls and
 * content parts, and decoding follows the same path down. The decoders return a `Result`, and the
 * first error met is passed up unchanged, so a caller gets a complete value or one reason for the
 * failure. The helpers share no mutable state. The one order that matters across functions is that
 * `decode` reads the chat id before the messages, because `decodeMessage` may derive a message id
 * from it.
 */
#include "chat/ChatData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

const QString kDomain = QStringLiteral("ChatData");

// Name-based ids for messages stored without one.
const QUuid kMessageIdNamespace = QUuid(QStringLiteral("{6f1c2a4e-9b57-4c1d-8e2f-3a5b7c9d1e0f}"));

// Accepts only ASCII 0 to 9, the digits `digitsValue` can convert; other Unicode digits fail. The
// length is not checked here, so the caller must know that `count` characters can be read.
bool isDigits(const QChar* c, int count)
{
    for (int i = 0; i < count; ++i) {
        if (c[i].unicode() < u'0' || c[i].unicode() > u'9')
            return false;
    }
    return true;
}

// Relies on `isDigits` having passed for the same characters. Each step shifts the value one
// decimal place: "2024" gives 2, 20, 202, 2024. The callers pass at most four digits, so the `int`
// cannot overflow.
int digitsValue(const QChar* c, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + (c[i].unicode() - u'0');
    return value;
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Returning `std::unexpected` rather than a `Result` lets the same helper end functions with
// different result types, since it converts to each of them.
std::unexpected<Error> invalid(const QString& what)
{
    return makeError(kDomain, int(ChatDataError::invalid),
                     chatDataErrorMessage(ChatDataError::invalid, what));
}

// A null value counts as present and fails as "not a string", while an empty string is accepted.
// The two messages tell a missing key from a wrong type.
Result<QString> requiredString(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return invalid(QStringLiteral("missing \"%1\"").arg(key));
    if (!it->isString())
        return invalid(QStringLiteral("\"%1\" is not a string").arg(key));
    return it->toString();
}

// Absent or null gives none; any other non-string value is an error.
Result<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull())
        return std::optional<QString>();
    if (!it->isString())
        return invalid(QStringLiteral("\"%1\" is not a string").arg(key));
    return std::optional<QString>(it->toString());
}

// Only an absent key gives the fallback. A null, a non-string or an unrecognised text is an error,
// so a value this code does not know is not silently replaced by the default and then saved that
// way.
template <typename Enum>
Result<Enum> enumValue(const QJsonObject& object, const QString& key, Enum fallback,
                       std::optional<Enum> (*fromRaw)(const QString&))
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return fallback;
    if (!it->isString())
        return invalid(QStringLiteral("\"%1\" is not a string").arg(key));
    const std::optional<Enum> value = fromRaw(it->toString());
    if (!value)
        return invalid(QStringLiteral("\"%1\" has an unknown value").arg(key));
    return *value;
}

// The arguments go out as one JSON string, not as a nested object, and `decodeFunctionCall`
// requires a string there too.
QJsonObject encodeFunctionCall(const FunctionCall& call)
{
    return QJsonObject{{QStringLiteral("name"), call.name}, {QStringLiteral("arguments"), call.arguments}};
}

// Both fields are read before either is assigned, and the arguments text is kept as it stands
// without being parsed.
Result<FunctionCall> decodeFunctionCall(const QJsonValue& value)
{
    if (!value.isObject())
        return invalid(QStringLiteral("a function call is not an object"));
    const QJsonObject object = value.toObject();
    FunctionCall call;
    auto name = requiredString(object, QStringLiteral("name"));
    if (!name)
        return std::unexpected(name.error());
    auto arguments = requiredString(object, QStringLiteral("arguments"));
    if (!arguments)
        return std::unexpected(arguments.error());
    call.name = *name;
    call.arguments = *arguments;
    return call;
}

QJsonObject encodeToolCall(const ToolCall& call)
{
    return QJsonObject{{QStringLiteral("id"), call.id},
                       {QStringLiteral("type"), call.type},
                       {QStringLiteral("function"), encodeFunctionCall(call.function)}};
}

Result<ToolCall> decodeToolCall(const QJsonValue& value)
{
    if (!value.isObject())
        return invalid(QStringLiteral("a tool call is not an object"));
    const QJsonObject object = value.toObject();
    ToolCall call;
    auto id = requiredString(object, QStringLiteral("id"));
    if (!id)
        return std::unexpected(id.error());
    auto type = requiredString(object, QStringLiteral("type"));
    if (!type)
        return std::unexpected(type.error());
    // Checked separately so that an absent key is reported as missing; `value()` would give an
    // undefined value, which `decodeFunctionCall` would report as not being an object.
    if (!object.contains(QStringLiteral("function")))
        return invalid(QStringLiteral("missing \"function\""));
    auto function = decodeFunctionCall(object.value(QStringLiteral("function")));
    if (!function)
        return std::unexpected(function.error());
    call.id = *id;
    call.type = *type;
    call.function = *function;
    return call;
}

// Optional fields that are unset are left out rather than written as null. The type is not
// compared with the fields present, so a part can carry text, an image, both or neither.
QJsonObject encodeContentPart(const ContentPart& part)
{
    QJsonObject object{{QStringLiteral("type"), part.type}};
    if (part.text)
        object.insert(QStringLiteral("text"), *part.text);
    if (part.imageUrl) {
        QJsonObject image{{QStringLiteral("url"), part.imageUrl->url}};
        if (part.imageUrl->detail)
            image.insert(QStringLiteral("detail"), *part.imageUrl->detail);
        object.insert(QStringLiteral("image_url"), image);
    }
    return object;
}

Result<ContentPart> decodeContentPart(const QJsonValue& value)
{
    if (!value.isObject())
        return invalid(QStringLiteral("a content part is not an object"));
    const QJsonObject object = value.toObject();
    ContentPart part;
    auto type = requiredString(object, QStringLiteral("type"));
    if (!type)
        return std::unexpected(type.error());
    part.type = *type;
    auto text = optionalString(object, QStringLiteral("text"));
    if (!text)
        return std::unexpected(text.error());
    part.text = *text;
    const QJsonValue image = object.value(QStringLiteral("image_url"));
    // `value()` gives an undefined value for an absent key, so absent and null both leave
    // `imageUrl` unset. Once an object is there, its "url" is required and only "detail" may be
    // missing.
    if (!image.isUndefined() && !image.isNull()) {
        if (!image.isObject())
            return invalid(QStringLiteral("\"image_url\" is not an object"));
        auto url = requiredString(image.toObject(), QStringLiteral("url"));
        if (!url)
            return std::unexpected(url.error());
        auto detail = optionalString(image.toObject(), QStringLiteral("detail"));
        if (!detail)
            return std::unexpected(detail.error());
        part.imageUrl = ImageURL{*url, *detail};
    }
    return part;
}

// Keeps "no list" apart from "empty list": absent or null gives none, while [] gives a list with
// no items. The first item that `decodeItem` rejects fails the whole list, and the items already
// decoded are dropped.
template <typename T>
Result<std::optional<QList<T>>> optionalList(const QJsonObject& object, const QString& key,
                                             Result<T> (*decodeItem)(const QJsonValue&))
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QList<T>>();
    if (!value.isArray())
        return invalid(QStringLiteral("\"%1\" is not a list").arg(key));
    QList<T> items;
    for (const QJsonValue& item : value.toArray()) {
        auto decoded = decodeItem(item);
        if (!decoded)
            return std::unexpected(decoded.error());
        items.append(*decoded);
    }
    return std::optional<QList<T>>(items);
}

} // namespace

QString chatDataErrorMessage(ChatDataError error, const QString& detail)
{
    switch (error) {
    case ChatDataError::invalid:
        return QStringLiteral("The chat file is not valid: %1").arg(detail);
    }
    // Reached only for a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new enumerator is not handled.
    return detail;
}

// Converts to UTC before formatting, because the Z is appended as plain text and would be wrong
// after a local time. Fractions of a second are cut off, not rounded: 14:30:05.900 at +02:00
// becomes 12:30:05Z. A date with milliseconds therefore does not compare equal after being saved
// and read back.
QString ChatData::formatDate(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// Works in three steps: fixed positions are checked for shape, the numbers for range, and the
// ending for Z or an offset. The result is in UTC whichever ending was used.
std::optional<QDateTime> ChatData::parseDate(const QString& text)
{
    // YYYY-MM-DDTHH:MM:SS then Z or ±HH:MM; checked character by character, as every message has one.
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    const QChar* c = text.constData();
    // The length check above guarantees at least 20 characters, which makes these fixed indexes
    // valid. `||` stops at the first mismatch, so the digits are converted only after they have
    // all been checked.
    if (!isDigits(c, 4) || c[4] != u'-' || !isDigits(c + 5, 2) || c[7] != u'-' || !isDigits(c + 8, 2) ||
        c[10] != u'T' || !isDigits(c + 11, 2) || c[13] != u':' || !isDigits(c + 14, 2) || c[16] != u':' ||
        !isDigits(c + 17, 2))
        return std::nullopt;
    const QDate date(digitsValue(c, 4), digitsValue(c + 5, 2), digitsValue(c + 8, 2));
    const QTime time(digitsValue(c + 11, 2), digitsValue(c + 14, 2), digitsValue(c + 17, 2));
    // Catches text with the right shape but impossible numbers, such as 2024-02-30 or 25:00:00. A
    // seconds value of 60 is refused as well.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The clock time is taken as UTC for now; with a numeric offset it is corrected at the end.
    QDateTime result(date, time, Qt::UTC);
    if (text.size() == 20)
        return c[19] == u'Z' ? std::optional<QDateTime>(result) : std::nullopt;
    // Here the text has 25 characters, so indexes 19 to 24 exist and must hold the sign, two
    // digits, a colon and two digits.
    if ((c[19] != u'+' && c[19] != u'-') || !isDigits(c + 20, 2) || c[22] != u':' || !isDigits(c + 23, 2))
        return std::nullopt;
    const int hours = digitsValue(c + 20, 2);
    const int minutes = digitsValue(c + 23, 2);
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    // The offset is subtracted, as local time is UTC plus offset. For 12:00:00+02:30 it is 2 *
    // 3600 + 30 * 60 = 9000 seconds, giving 09:30:00 UTC; for 12:00:00-05:00 it is -18000, giving
    // 17:00:00 UTC.
    const int offset = (hours * 3600 + minutes * 60) * (c[19] == u'-' ? -1 : 1);
    return result.addSecs(-offset);
}

// The length is tested first, so `at(i)` stays in range. Positions 8, 13, 18 and 23 must be dashes
// and the other 32 hexadecimal digits; the version and variant digits are not examined.
bool ChatData::isUuidText(const QString& text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !isHexDigit(c))
            return false;
    }
    return true;
}

std::optional<QUuid> ChatData::parseUuid(const QString& text)
{
    // The strict check comes first because `QUuid::fromString` also takes other spellings, such as
    // the form in braces.
    if (!isUuidText(text))
        return std::nullopt;
    return QUuid::fromString(text);
}

// Fields that are unset are omitted, which `decodeMessage` reads back as none. A list that is set
// but empty is still written, as [], so the difference survives a save.
QJsonObject ChatData::encodeMessage(const Message& message)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), message.idString());
    object.insert(QStringLiteral("thread_id"), message.threadId);
    object.insert(QStringLiteral("content"), message.content);
    object.insert(QStringLiteral("role"), message.role);
    object.insert(QStringLiteral("created_at"), formatDate(message.createdAt));
    object.insert(QStringLiteral("llm_type"), rawValue(message.llmType));
    object.insert(QStringLiteral("message_type"), rawValue(message.messageType));
    // Base64 output is plain ASCII, so `fromLatin1` converts it without loss.
    if (message.imageData)
        object.insert(QStringLiteral("image_data"), QString::fromLatin1(message.imageData->toBase64()));
    object.insert(QStringLiteral("message_mode"), rawValue(message.messageMode));
    if (message.functionCall)
        object.insert(QStringLiteral("function_call"), encodeFunctionCall(*message.functionCall));
    if (message.toolCalls) {
        QJsonArray calls;
        for (const ToolCall& call : *message.toolCalls)
            calls.append(encodeToolCall(call));
        object.insert(QStringLiteral("tool_calls"), calls);
    }
    if (message.contentParts) {
        QJsonArray parts;
        for (const ContentPart& part : *message.contentParts)
            parts.append(encodeContentPart(part));
        object.insert(QStringLiteral("content_parts"), parts);
    }
    object.insert(QStringLiteral("is_visible"), message.isVisible);
    return object;
}

// `chatId` and `position` matter only for a message stored without an id; otherwise they are
// ignored. The required texts are read first, since the derived id needs the stored date text and
// the content.
Result<Message> ChatData::decodeMessage(const QJsonObject& object, const QString& chatId, int position)
{
    Message message;

    auto threadId = requiredString(object, QStringLiteral("thread_id"));
    if (!threadId)
        return std::unexpected(threadId.error());
    auto content = requiredString(object, QStringLiteral("content"));
    if (!content)
        return std::unexpected(content.error());
    auto role = requiredString(object, QStringLiteral("role"));
    if (!role)
        return std::unexpected(role.error());
    auto createdText = requiredString(object, QStringLiteral("created_at"));
    if (!createdText)
        return std::unexpected(createdText.error());
    const std::optional<QDateTime> createdAt = parseDate(*createdText);
    if (!createdAt)
        return invalid(QStringLiteral("\"created_at\" is not a date with whole seconds"));
    message.threadId = *threadId;
    message.content = *content;
    message.role = *role;
    message.createdAt = *createdAt;

    const auto idValue = object.constFind(QStringLiteral("id"));
    // A derived id is used only when the key is absent. An id that is present but null, not a
    // string or malformed is an error, so a damaged id is not quietly exchanged for another one.
    if (idValue != object.constEnd()) {
        if (!idValue->isString())
            return invalid(QStringLiteral("\"id\" is not a string"));
        const std::optional<QUuid> id = parseUuid(idValue->toString());
        if (!id)
            return invalid(QStringLiteral("\"id\" is not a UUID"));
        message.id = *id;
    } else {
        // The name joins chat id, position, date text and content: chat "c1", position 2 and
        // content "Hi" give "c1/2/2024-01-05T10:00:00Z/Hi". A version 5 UUID depends only on
        // namespace and name, so changing the namespace, the separators or the order would change
        // the ids of messages stored without one. The position keeps two otherwise identical
        // messages apart.
        const QString name = chatId + QLatin1Char('/') + QString::number(position) + QLatin1Char('/') +
                             *createdText + QLatin1Char('/') + message.content;
        message.id = QUuid::createUuidV5(kMessageIdNamespace, name);
    }

    // The three kinds fall back to Cloud, Text and Chat when their keys are absent, so a message
    // stored without these keys can still be read.
    auto llmType = enumValue(object, QStringLiteral("llm_type"), LLMType::Cloud, &llmTypeFromRaw);
    if (!llmType)
        return std::unexpected(llmType.error());
    auto messageType =
        enumValue(object, QStringLiteral("message_type"), MessageType::Text, &messageTypeFromRaw);
    if (!messageType)
        return std::unexpected(messageType.error());
    auto messageMode =
        enumValue(object, QStringLiteral("message_mode"), MessageMode::Chat, &messageModeFromRaw);
    if (!messageMode)
        return std::unexpected(messageMode.error());
    message.llmType = *llmType;
    message.messageType = *messageType;
    message.messageMode = *messageMode;

    const QJsonValue image = object.value(QStringLiteral("image_data"));
    if (!image.isUndefined() && !image.isNull()) {
        if (!image.isString())
            return invalid(QStringLiteral("\"image_data\" is not a string"));
        // Strict decoding is asked for because the default mode skips characters that are not
        // Base64 and would return altered image bytes without an error.
        const auto decoded = QByteArray::fromBase64Encoding(image.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return invalid(QStringLiteral("\"image_data\" is not Base64"));
        message.imageData = decoded.decoded;
    }

    const QJsonValue function = object.value(QStringLiteral("function_call"));
    if (!function.isUndefined() && !function.isNull()) {
        auto call = decodeFunctionCall(function);
        if (!call)
            return std::unexpected(call.error());
        message.functionCall = *call;
    }
    auto toolCalls = optionalList<ToolCall>(object, QStringLiteral("tool_calls"), &decodeToolCall);
    if (!toolCalls)
        return std::unexpected(toolCalls.error());
    message.toolCalls = *toolCalls;
    auto parts = optionalList<ContentPart>(object, QStringLiteral("content_parts"), &decodeContentPart);
    if (!parts)
        return std::unexpected(parts.error());
    message.contentParts = *parts;

    const auto visible = object.constFind(QStringLiteral("is_visible"));
    // An absent key keeps the value `Message` starts with. Null is not a Boolean and fails, unlike
    // the optional fields above, where null means none.
    if (visible != object.constEnd()) {
        if (!visible->isBool())
            return invalid(QStringLiteral("\"is_visible\" is not a Boolean"));
        message.isVisible = visible->toBool();
    }
    return message;
}

// `decode` requires "assistant_id" and "thread_id", so both are written although it does not keep
// their values. `QJsonObject` keeps its keys sorted, so the order of the inserts does not affect
// the bytes.
QByteArray ChatData::encode() const
{
    QJsonObject object;
    if (associatedNoteId)
        object.insert(QStringLiteral("associatedNoteId"), *associatedNoteId);
    if (associatedMeetingNoteId)
        object.insert(QStringLiteral("associatedMeetingNoteId"), *associatedMeetingNoteId);
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("modelName"), modelName);
    QJsonArray list;
    for (const Message& message : messages)
        list.append(encodeMessage(message));
    object.insert(QStringLiteral("messages"), list);
    if (createdAt)
        object.insert(QStringLiteral("createdAt"), formatDate(*createdAt));
    object.insert(QStringLiteral("assistant_id"), QString());
    object.insert(QStringLiteral("thread_id"), id);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Checks the syntax, then the chat's own fields, then the messages in list order. `data` is
// returned only at the very end, so an early return hands out nothing partial.
Result<ChatData> ChatData::decode(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return invalid(parseError.errorString());
    if (!document.isObject())
        return invalid(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();

    ChatData data;
    // All five keys must be present as strings, but only the first three are stored. Leaving the
    // last two out of a file makes it unreadable.
    for (const QString& key : {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("modelName"),
                               QStringLiteral("assistant_id"), QStringLiteral("thread_id")}) {
        auto value = requiredString(object, key);
        if (!value)
            return std::unexpected(value.error());
        if (key == QLatin1String("id"))
            data.id = *value;
        else if (key == QLatin1String("name"))
            data.name = *value;
        else if (key == QLatin1String("modelName"))
            data.modelName = *value;
    }
    auto noteId = optionalString(object, QStringLiteral("associatedNoteId"));
    if (!noteId)
        return std::unexpected(noteId.error());
    data.associatedNoteId = *noteId;
    auto meetingNoteId = optionalString(object, QStringLiteral("associatedMeetingNoteId"));
    if (!meetingNoteId)
        return std::unexpected(meetingNoteId.error());
    data.associatedMeetingNoteId = *meetingNoteId;

    auto created = optionalString(object, QStringLiteral("createdAt"));
    if (!created)
        return std::unexpected(created.error());
    // `created` is a `Result` around an optional: the first star reaches the optional and the
    // second its text. With no text, `createdAt` stays unset.
    if (*created) {
        const std::optional<QDateTime> date = parseDate(**created);
        if (!date)
            return invalid(QStringLiteral("\"createdAt\" is not a date with whole seconds"));
        data.createdAt = *date;
    }

    // The list must be present even for a chat without messages, which is stored as [].
    const auto messages = object.constFind(QStringLiteral("messages"));
    if (messages == object.constEnd())
        return invalid(QStringLiteral("missing \"messages\""));
    if (!messages->isArray())
        return invalid(QStringLiteral("\"messages\" is not a list"));
    const QJsonArray list = messages->toArray();
    data.messages.reserve(list.size());
    int position = 0;
    for (const QJsonValue& value : list) {
        if (!value.isObject())
            return invalid(QStringLiteral("a message is not an object"));
        // The position counts from 0 and goes up for messages that have their own id too, so a
        // derived id reflects the place in the whole list. `data.id` has been filled by the loop
        // above.
        auto message = decodeMessage(value.toObject(), data.id, position++);
        if (!message)
            return std::unexpected(message.error());
        data.messages.append(*message);
    }
    return data;
}
