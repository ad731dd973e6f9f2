#pragma once

#include "Error.h"
#include "templates/MeetingNoteTemplate.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QUuid>

// The ten templates that ship with the application. They live in memory only and are read-only: built once
// per process (fixed template ids, fresh section ids, the dates of that first read) and never stored.
const QList<MeetingNoteTemplate>& builtInTemplates();

// The fixed ids of the built-in templates.
const QSet<QUuid>& builtInTemplateIds();

// The built-in templates from their texts as the resources hold them: a JSON array of ten objects, each with
// an id (a UUID), a name, an emoji, a context and its sections. Texts that are not so are refused with what
// is wrong, so a damaged build never offers a short or empty list in silence.
Result<QList<MeetingNoteTemplate>> parseBuiltInTemplates(const QByteArray& json);
