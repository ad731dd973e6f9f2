#pragma once

#include "main_window/SectionSelection.h"

class MeetingNoteManager;

// The meeting-note selection as the main window's content view clears and seeds it.
class MeetingNoteSelection : public SectionSelection
{
public:
    explicit MeetingNoteSelection(MeetingNoteManager& manager);

    bool hasSelection() const override;
    void clearSelection() override;
    std::function<void()> selectMostRecentLater() override;

private:
    MeetingNoteManager& m_manager;
};
