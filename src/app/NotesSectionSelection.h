/*
 * Presents the note manager's selected note through the SectionSelection interface and keeps no
 * selection of its own. The manager must outlive this object and the functions it returns.
 */
#pragma once

#include "main_window/SectionSelection.h"
#include "notes/NoteManager.h"

// The notes section's selection for the main window: the note manager's selected note.
class NotesSectionSelection : public SectionSelection
{
public:
    explicit NotesSectionSelection(NoteManager& manager)
        : m_manager(manager)
    {}

    bool hasSelection() const override { return m_manager.selectedNote() != nullptr; }
    void clearSelection() override { m_manager.setSelectedNote(nullptr); }
    std::function<void()> selectMostRecentLater() override
    {
        const int index =
            mostRecentIndex(m_manager.notes(), [](const NotePtr& note) { return note->updatedAt(); });
        // Nothing to select gives an empty function, which must be tested before it is called.
        if (index < 0)
            return {};
        NoteManager* manager = &m_manager;
        // The note is picked now, not when the function runs, so a list reordered meanwhile does
        // not change the choice.
        return [manager, note = m_manager.notes().at(index)] {
            manager->setSelectedNote(note);
        };
    }

private:
    NoteManager& m_manager;
};
