#pragma once

#include "chat_ui/ChatUiContext.h"

class MeetingNote;
class MeetingNoteManager;

// A meeting note as the chat composer offers it for attaching as context: its text with the transcript,
// summary and attendees.
NoteContextItem meetingNoteContextItem(const MeetingNote& note);

// Every listed meeting note, for the composer's note picker.
class MeetingNotesContextSource : public NoteContextSource
{
public:
    explicit MeetingNotesContextSource(const MeetingNoteManager& manager)
        : m_manager(manager)
    {}
    QList<NoteContextItem> noteContextItems() const override;

private:
    const MeetingNoteManager& m_manager;
};
