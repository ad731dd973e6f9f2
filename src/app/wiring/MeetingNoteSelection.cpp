/*
 * Reads and sets the note manager's selection, and splits choosing the latest updated note from
 * selecting it, so the caller can do the second part later.
 */
#include "app/wiring/MeetingNoteSelection.h"

#include "meetings/MeetingNoteManager.h"

#include <QPointer>

MeetingNoteSelection::MeetingNoteSelection(MeetingNoteManager& manager)
    : m_manager(manager)
{}

bool MeetingNoteSelection::hasSelection() const
{
    return m_manager.selectedMeetingNote() != nullptr;
}

void MeetingNoteSelection::clearSelection()
{
    m_manager.setSelectedMeetingNote(nullptr);
}

std::function<void()> MeetingNoteSelection::selectMostRecentLater()
{
    const QList<MeetingNotePtr>& notes = m_manager.meetingNotes();
    const int index = mostRecentIndex(notes, [](const MeetingNotePtr& note) { return note->updatedAt(); });
    if (index < 0)
        return {};
    // Held weakly: if the note is gone by then, lock() gives null and the call clears the
    // selection.
    const std::weak_ptr<MeetingNote> chosen = notes.at(index);
    QPointer<MeetingNoteManager> manager(&m_manager);
    return [manager, chosen] {
        if (manager)
            manager->setSelectedMeetingNote(chosen.lock());
    };
}
