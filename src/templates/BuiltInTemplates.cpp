/*
 * Reads the shipped meeting-note templates from a JSON resource and keeps them in memory for the
 * whole run. The first call to builtInTemplates loads the resource and passes its bytes to
 * parseBuiltInTemplates, which checks them and returns either the full list or an error. The
 * loader turns such an error into a fatal stop, while a direct caller of the parser gets it as a
 * value. The id set is derived from the same list, so the two agree.
 */
#include "templates/BuiltInTemplates.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Stands outside the anonymous namespace because Q_INIT_RESOURCE declares an external function and
// cannot be used inside a namespace.
static void initTemplateResources()
{
    // The texts live in a static library, whose resource initialiser the linker would otherwise drop.
    Q_INIT_RESOURCE(templates);
}

namespace {

std::unexpected<Error> damaged(const QString& what)
{
    return makeError(QStringLiteral("BuiltInTemplates"), 1,
                     QStringLiteral("The built-in template texts are damaged: %1").arg(what));
}

QList<MeetingNoteTemplate> buildTemplates()
{
    // Has to run before the file is opened, or the resource path may not be registered yet.
    initTemplateResources();
    QFile file(QStringLiteral(":/templates/builtin_templates.json"));
    // In every build, not only a debug one: the texts are part of the program, so without them it is broken.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The built-in template texts are missing from the resources");
    const Result<QList<MeetingNoteTemplate>> templates = parseBuiltInTemplates(file.readAll());
    if (!templates)
        qFatal("%s", qPrintable(templates.error().message));
    return *templates;
}

} // namespace

Result<QList<MeetingNoteTemplate>> parseBuiltInTemplates(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return damaged(parseError.errorString());
    // The count is part of the check: nine well-formed entries are refused just as an object at
    // the top level is.
    if (!document.isArray() || document.array().size() != 10)
        return damaged(QStringLiteral("not a list of ten templates"));
    const QJsonArray entries = document.array();
    QList<MeetingNoteTemplate> templates;
    templates.reserve(entries.size());
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        MeetingNoteTemplate value;
        value.isSystem = true;
        value.id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
        // QUuid::fromString gives a null id for missing or malformed text, so this one test covers
        // both.
        if (value.id.isNull())
            return damaged(QStringLiteral("a template id is not a UUID"));
        if (!object.value(QStringLiteral("name")).isString() ||
            object.value(QStringLiteral("name")).toString().isEmpty() ||
            !object.value(QStringLiteral("sections")).isArray())
            return damaged(QStringLiteral("the template %1 has no name or no sections").arg(value.idText()));
        value.name = object.value(QStringLiteral("name")).toString();
        value.emoji = object.value(QStringLiteral("emoji")).toString();
        value.context = object.value(QStringLiteral("context")).toString();
        for (const QJsonValue& section : object.value(QStringLiteral("sections")).toArray()) {
            const QJsonObject fields = section.toObject();
            // A section without a title or description is not refused here; the missing text is
            // read as an empty string.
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

const QList<MeetingNoteTemplate>& builtInTemplates()
{
    // A function-local static is built on the first call, once even when several threads ask
    // together. Callers may keep the reference for the rest of the run.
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
