#pragma once

#include "Error.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

// Failures of reading a section. They travel as `Error` values of the domain "TemplateSection".
enum class TemplateSectionError
{
    invalidData = 1,
};

QString templateSectionErrorMessage(TemplateSectionError error);

// One section of a meeting-note template: what a summarised meeting note should hold under one heading.
// Sections are identified by their id within a list; ids are not stored in template files.
struct TemplateSection
{
    QUuid id;
    QString title;
    QString description;

    // A section with a fresh random id.
    static TemplateSection make(QString title, QString description = {});

    // Keyed form with the keys "id", "title" and "description"; every key is required.
    QJsonObject toJson() const;
    static Result<TemplateSection> fromJson(const QJsonObject& object);

    friend bool operator==(const TemplateSection&, const TemplateSection&) = default;
};

size_t qHash(const TemplateSection& section, size_t seed = 0) noexcept;
