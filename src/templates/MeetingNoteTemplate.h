#pragma once

#include "Error.h"
#include "templates/TemplateSection.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

// Failures of reading a template. They travel as `Error` values of the domain "MeetingNoteTemplate".
enum class MeetingNoteTemplateError
{
    invalidData = 1,
};

QString meetingNoteTemplateErrorMessage(MeetingNoteTemplateError error);

// A meeting-note template: the sections a summarised meeting note should have, with a name, an emoji and a
// free-text meeting context. A plain value; equality and hashing cover all eight fields.
struct MeetingNoteTemplate
{
    bool isSystem = false;
    QUuid id;
    QString name;
    QString emoji;
    QString context;
    QList<TemplateSection> sections;
    QDateTime createdAt;
    QDateTime updatedAt;

    // The id in its canonical form: 36 upper-case hexadecimal digits and hyphens.
    QString idText() const;
    static QString idText(const QUuid& id);

    // Keyed form with one key per field; every key is required when reading it back.
    QJsonObject toJson() const;
    static Result<MeetingNoteTemplate> fromJson(const QJsonObject& object);

    friend bool operator==(const MeetingNoteTemplate&, const MeetingNoteTemplate&) = default;
};

size_t qHash(const MeetingNoteTemplate& value, size_t seed = 0) noexcept;

Q_DECLARE_METATYPE(MeetingNoteTemplate)
