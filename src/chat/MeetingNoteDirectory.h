#pragma once

#include <QString>

// What note-bound chats need of the meeting-note manager: whether a meeting note exists and whether it is
// being deleted right now.
class MeetingNoteDirectory
{
public:
    virtual ~MeetingNoteDirectory() = default;
    virtual bool containsMeetingNote(const QString& noteId) const = 0;
    virtual bool isMeetingNoteBeingDeleted(const QString& noteId) const = 0;
};
