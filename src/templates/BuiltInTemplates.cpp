#include "templates/BuiltInTemplates.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

static void initTemplateResources()
{
    // The texts live in a static library, whose resource initialiser the linker would otherwise drop.
    Q_INIT_RESOURCE(templates);
}

namespace {

QList<MeetingNoteTemplate> buildTemplates()
{
    initTemplateResources();
    QFile file(QStringLiteral(":/templates/builtin_templates.json"));
    const bool opened = file.open(QIODevice::ReadOnly);
    Q_ASSERT_X(opened, "builtInTemplates", "the built-in template texts are missing from the resources");
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
    Q_ASSERT_X(entries.size() == 10, "builtInTemplates", "the built-in template texts are damaged");

    QList<MeetingNoteTemplate> templates;
    templates.reserve(entries.size());
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        MeetingNoteTemplate value;
        value.isSystem = true;
        value.id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
        Q_ASSERT_X(!value.id.isNull(), "builtInTemplates", "a built-in template id is not a UUID");
        value.name = object.value(QStringLiteral("name")).toString();
        value.emoji = object.value(QStringLiteral("emoji")).toString();
        value.context = object.value(QStringLiteral("context")).toString();
        for (const QJsonValue& section : object.value(QStringLiteral("sections")).toArray()) {
            const QJsonObject fields = section.toObject();
            value.sections.append(
                TemplateSection::make(fields.value(QStringLiteral("title")).toString(),
                                      fields.value(QStringLiteral("description")).toString()));
        }
        value.createdAt = QDateTime::currentDateTimeUtc();
        value.updatedAt = QDateTime::currentDateTimeUtc();
        templates.append(value);
    }
    return templates;
}

} // namespace

const QList<MeetingNoteTemplate>& builtInTemplates()
{
    static const QList<MeetingNoteTemplate> templates = buildTemplates();
    return templates;
}

const QSet<QUuid>& builtInTemplateIds()
{
    static const QSet<QUuid> ids = [] {
        QSet<QUuid> result;
        for (const MeetingNoteTemplate& value : builtInTemplates())
            result.insert(value.id);
        return result;
    }();
    return ids;
}
