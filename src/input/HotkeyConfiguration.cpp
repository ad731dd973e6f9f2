/*
 * Converts hotkey configurations to compact JSON and back. Encoding builds one object per entry;
 * decoding goes down from the list to the entry to its key combination and checks the type of each
 * value. The first failure is built by `unreadable` and handed up unchanged, so a caller gets
 * either the complete list in its stored order or one error. The key names are spelled out on both
 * sides and must stay the same in both.
 */
#include "input/HotkeyConfiguration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <limits>

namespace {

const QString kDomain = QStringLiteral("HotkeyConfiguration");

std::unexpected<Error> unreadable(const QString& why)
{
    return makeError(kDomain, int(HotkeyConfigurationError::unreadable),
                     QStringLiteral("The stored hotkey list is unreadable: ") + why);
}

// JSON numbers must be whole: the modifiers are a 64-bit flags word that a double would round.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // `toInteger` returns its argument when the number has no exact 64-bit integer form. 2.5 gives
    // 0 and then 1, which differ, so it is refused; a stored 0 gives 0 both times and is accepted.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

// The modifiers are an unsigned flags word. Up to 2^63 - 1 they are a JSON number; above, which a signed
// JSON integer cannot hold, decimal text. Earlier versions wrote those as negative numbers (the same bits
// read as signed), which are taken back as the same bits.
std::optional<quint64> flagsWord(const QJsonValue& value)
{
    if (value.isString()) {
        const QString text = value.toString();
        bool ok = false;
        const quint64 flags = text.toULongLong(&ok, 10);
        // `toULongLong` skips leading spaces and takes a plus sign, so the first character is
        // checked too: "+5" and " 5" are refused. The test for empty text must come before
        // `front()`, which needs a character.
        if (!ok || text.isEmpty() || !text.front().isDigit())
            return std::nullopt;
        return flags;
    }
    // The cast keeps the bits: -1 turns into the word with all 64 bits set.
    if (const auto number = wholeNumber(value))
        return quint64(*number);
    return std::nullopt;
}

QJsonValue encodeFlags(quint64 flags)
{
    // 2^63 - 1 is still written as a number; 2^63 becomes the text "9223372036854775808", which
    // `flagsWord` reads back as the same word.
    if (flags <= quint64(std::numeric_limits<qint64>::max()))
        return qint64(flags);
    return QString::number(flags);
}

Result<KeyCombo> decodeCombo(const QJsonValue& value)
{
    if (!value.isObject())
        return unreadable(QStringLiteral("\"keyCombo\" is not an object"));
    const QJsonObject object = value.toObject();
    const auto keyCode = wholeNumber(object.value(u"keyCode"));
    if (!keyCode)
        return unreadable(QStringLiteral("\"keyCode\" is missing or not a whole number"));
    const auto modifiers = flagsWord(object.value(u"modifiers"));
    if (!modifiers)
        return unreadable(QStringLiteral("\"modifiers\" is missing or not a whole number"));
    const QJsonValue additional = object.value(u"additionalKeyCodes");
    if (!additional.isArray())
        return unreadable(QStringLiteral("\"additionalKeyCodes\" is missing or not an array"));
    KeyCombo combo;
    combo.keyCode = *keyCode;
    combo.modifiers = *modifiers;
    for (const QJsonValue& entry : additional.toArray()) {
        const auto code = wholeNumber(entry);
        if (!code)
            return unreadable(QStringLiteral("an additional key code is not a whole number"));
        combo.additionalKeyCodes << *code;
    }
    return combo;
}

Result<HotkeyConfiguration> decodeConfiguration(const QJsonValue& value)
{
    if (!value.isObject())
        return unreadable(QStringLiteral("an entry is not an object"));
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(u"id");
    if (!id.isString())
        return unreadable(QStringLiteral("\"id\" is missing or not a string"));
    const QJsonValue actionName = object.value(u"action");
    // A value that is not a string ends up as nullopt, like an unknown name, so both give the same
    // error.
    const auto action = actionName.isString() ? hotkeyActionFromName(actionName.toString()) : std::nullopt;
    if (!action)
        return unreadable(QStringLiteral("\"action\" is missing or unknown"));
    const QJsonValue enabled = object.value(u"isEnabled");
    if (!enabled.isBool())
        return unreadable(QStringLiteral("\"isEnabled\" is missing or not true or false"));
    auto combo = decodeCombo(object.value(u"keyCombo"));
    // The inner error already says which part of the combination failed, so it passes on as it is.
    if (!combo)
        return std::unexpected(combo.error());
    return HotkeyConfiguration{id.toString(), *action, *combo, enabled.toBool()};
}

} // namespace

HotkeyConfiguration HotkeyConfiguration::create(HotkeyAction action, const KeyCombo& combo, bool isEnabled)
{
    return {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), action, combo, isEnabled};
}

QByteArray HotkeyConfiguration::encodeList(const QList<HotkeyConfiguration>& list)
{
    QJsonArray array;
    // Entries are written in list order, which matters later: a lookup by keys takes the first
    // match.
    for (const HotkeyConfiguration& config : list) {
        QJsonArray additional;
        for (qint64 code : config.keyCombo.additionalKeyCodes)
            additional.append(code);
        const QJsonObject combo{
            {QStringLiteral("keyCode"), config.keyCombo.keyCode},
            {QStringLiteral("modifiers"), encodeFlags(config.keyCombo.modifiers)},
            {QStringLiteral("additionalKeyCodes"), additional},
        };
        array.append(QJsonObject{
            {QStringLiteral("id"), config.id},
            {QStringLiteral("action"), hotkeyActionName(config.action)},
            {QStringLiteral("keyCombo"), combo},
            {QStringLiteral("isEnabled"), config.isEnabled},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

Result<QList<HotkeyConfiguration>> HotkeyConfiguration::decodeList(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return unreadable(parseError.errorString());
    if (!document.isArray())
        return unreadable(QStringLiteral("it is not a list"));
    QList<HotkeyConfiguration> list;
    // An empty array is a success with an empty list, not an error.
    for (const QJsonValue& entry : document.array()) {
        auto config = decodeConfiguration(entry);
        if (!config)
            return std::unexpected(config.error());
        list << *config;
    }
    return list;
}
