#include "dictation/TranscriptionUtils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// The length of the JSON object or array that starts at `start`, found by matching brackets outside strings;
// 0 when it does not close.
qsizetype valueLength(const QString& text, qsizetype start)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') {
            inString = true;
        } else if (c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u'}' || c == u']') {
            if (--depth == 0)
                return i - start + 1;
        }
    }
    return 0;
}

} // namespace

std::optional<QString> TranscriptionUtils::parseTranscriptObject(const QString& piece)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(piece.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(QStringLiteral("transcript"));
    if (!value.isString())
        return std::nullopt;
    return value.toString().trimmed();
}

QString TranscriptionUtils::extractTranscript(const QString& reply)
{
    return findTranscript(reply).value_or(QString());
}

std::optional<QString> TranscriptionUtils::findTranscript(const QString& reply)
{
    // The reply is read as a sequence of JSON values, so braces inside strings or nested objects never split
    // a value apart.
    QStringList transcripts;
    qsizetype position = 0;
    while (position < reply.size()) {
        if (reply.at(position).isSpace()) {
            ++position;
            continue;
        }
        const QChar first = reply.at(position);
        if (first != u'{' && first != u'[')
            break;
        const qsizetype length = valueLength(reply, position);
        if (length == 0)
            break;
        if (const std::optional<QString> transcript = parseTranscriptObject(reply.mid(position, length)))
            transcripts.append(*transcript);
        position += length;
    }
    if (transcripts.isEmpty())
        return std::nullopt;
    return transcripts.join(u' ');
}
