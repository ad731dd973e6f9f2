#pragma once

#include "templates/MeetingNoteTemplate.h"

#include <QList>
#include <QSet>
#include <QUuid>

// The ten templates that ship with the application. They live in memory only and are read-only: built once
// per process (fixed template ids, fresh section ids, the dates of that first read) and never stored.
const QList<MeetingNoteTemplate>& builtInTemplates();

// The fixed ids of the built-in templates.
const QSet<QUuid>& builtInTemplateIds();
