/*
 * Turns meeting notes into plain items for the chat composer, one per note and in the manager's
 * order. The list is built anew on each call.
 */
#include "meetings/MeetingNotesContextSource.h"

#include "meetings/MeetingNote.h"
#include "meetings/MeetingNoteManager.h"

NoteContextItem meetingNoteContextItem(const MeetingNote& note)
{
    NoteContextItem item;
    item.id = note.id();
    item.title = note.title();
    item.content = note.content();
    item.isMeeting = true;
    item.transcript = note.transcript();
    item.summary = note.meetingSummary();
    item.attendees = note.attendees();
    // The date is that of the last update, so an edited note carries its edit time.
    item.date = note.updatedAt();
    return item;
}

QList<NoteContextItem> MeetingNotesContextSource::noteContextItems() const
{
    QList<NoteContextItem> items;
    items.reserve(m_manager.meetingNotes().size());
    for (const MeetingNotePtr& note : m_manager.meetingNotes())
        items.append(meetingNoteContextItem(*note));
    return items;
}
