/*
 * Converts a meeting-note template to JSON and back and computes its hash. Reading is strict: a
 * wrong type, a bad id or date, or a section that cannot be read ends it with an error, so no
 * half-filled template is returned. Writing uses forms that reading accepts, with the id as text
 * and both dates in UTC with milliseconds.
 */
#include "templates/MeetingNoteTemplate.h"

#include <QHashFunctions>
#include <QJsonArray>

QString meetingNoteTemplateErrorMessage(MeetingNoteTemplateError error)
{
    switch (error) {
    case MeetingNoteTemplateError::invalidData:
        return QStringLiteral("The template data is not valid.");
    }
    return {};
}

namespace {

Error decodingError()
{
    return Error{QStringLiteral("MeetingNoteTemplate"), int(MeetingNoteTemplateError::invalidData),
                 meetingNoteTemplateErrorMessage(MeetingNoteTemplateError::invalidData)};
}

QDateTime readDate(const QJsonValue& value)
{
    // A value that is no string gives an invalid date, which fromJson refuses together with text
    // that does not parse.
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODateWithMs) : QDateTime();
}

} // namespace

QString MeetingNoteTemplate::idText() const
{
    return idText(id);
}

QString MeetingNoteTemplate::idText(const QUuid& id)
{
    // QUuid writes lower-case digits, so the upper-case form has to be made here.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QJsonObject MeetingNoteTemplate::toJson() const
{
    QJsonArray sectionArray;
    for (const TemplateSection& section : sections)
        sectionArray.append(section.toJson());
    // Dates are turned to UTC first, so the text does not depend on the local time zone: 09:30 at
    // two hours ahead of UTC is written as 07:30:00.000Z.
    return QJsonObject{{QStringLiteral("isSystem"), isSystem},
                       {QStringLiteral("id"), idText()},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("emoji"), emoji},
                       {QStringLiteral("context"), context},
                       {QStringLiteral("sections"), sectionArray},
                       {QStringLiteral("createdAt"), createdAt.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("updatedAt"), updatedAt.toUTC().toString(Qt::ISODateWithMs)}};
}

Result<MeetingNoteTemplate> MeetingNoteTemplate::fromJson(const QJsonObject& object)
{
    const auto value = [&](const char* key) {
        return object.value(QLatin1String(key));
    };
    MeetingNoteTemplate result;
    // A missing key reads as an undefined value, which fails these type tests just as a wrong type
    // does.
    if (!value("isSystem").isBool() || !value("name").isString() || !value("emoji").isString() ||
        !value("context").isString() || !value("sections").isArray())
        return std::unexpected(decodingError());
    result.isSystem = value("isSystem").toBool();
    result.id = QUuid::fromString(value("id").toString());
    result.name = value("name").toString();
    result.emoji = value("emoji").toString();
    result.context = value("context").toString();
    result.createdAt = readDate(value("createdAt"));
    result.updatedAt = readDate(value("updatedAt"));
    // The id and the dates are checked after conversion, because a string of the right type can
    // still hold no UUID or no date.
    if (result.id.isNull() || !result.createdAt.isValid() || !result.updatedAt.isValid())
        return std::unexpected(decodingError());
    for (const QJsonValue& entry : value("sections").toArray()) {
        auto section = TemplateSection::fromJson(entry.toObject());
        // The section's own error is passed on, and the sections read so far are dropped with the
        // result.
        if (!section)
            return std::unexpected(section.error());
        result.sections.append(*section);
    }
    return result;
}

// Mixes in the same fields that equality compares, so equal templates get equal hashes. A new
// field should join here only if equality covers it too.
size_t qHash(const MeetingNoteTemplate& value, size_t seed) noexcept
{
    seed = qHashMulti(seed, value.isSystem, value.id, value.name, value.emoji, value.context);
    seed = qHashMulti(seed, value.sections.size());
    // Each section's hash is the seed for the next, so the order of the sections counts.
    for (const TemplateSection& section : value.sections)
        seed = qHash(section, seed);
    return qHashMulti(seed, value.createdAt, value.updatedAt);
}
