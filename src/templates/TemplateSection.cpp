/*
 * Makes, hashes and converts sections to and from keyed JSON; reading is strict, so one missing or
 * wrongly typed key fails the whole section instead of yielding a half-filled one.
 */
#include "templates/TemplateSection.h"

#include <QHashFunctions>

TemplateSection TemplateSection::make(QString title, QString description)
{
    return TemplateSection{QUuid::createUuid(), std::move(title), std::move(description)};
}

QJsonObject TemplateSection::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("description"), description}};
}

QString templateSectionErrorMessage(TemplateSectionError error)
{
    switch (error) {
    case TemplateSectionError::invalidData:
        return QStringLiteral("The section data is not valid.");
    }
    return {};
}

Result<TemplateSection> TemplateSection::fromJson(const QJsonObject& object)
{
    const auto idValue = object.value(QStringLiteral("id"));
    const auto titleValue = object.value(QStringLiteral("title"));
    const auto descriptionValue = object.value(QStringLiteral("description"));
    // fromString answers a null id for text it cannot parse, so the null check below refuses
    // malformed ids as well as the null id itself. Title and description are checked for type
    // only, so empty strings pass.
    const QUuid id = QUuid::fromString(idValue.toString());
    if (!idValue.isString() || id.isNull() || !titleValue.isString() || !descriptionValue.isString())
        return makeError(QStringLiteral("TemplateSection"), int(TemplateSectionError::invalidData),
                         templateSectionErrorMessage(TemplateSectionError::invalidData));
    return TemplateSection{id, titleValue.toString(), descriptionValue.toString()};
}

size_t qHash(const TemplateSection& section, size_t seed) noexcept
{
    // Takes in the same fields the defaulted equality compares, so equal sections hash alike.
    return qHashMulti(seed, section.id, section.title, section.description);
}
