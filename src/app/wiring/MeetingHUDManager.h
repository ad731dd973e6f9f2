#pragma once

#include "meetings/MeetingPanel.h"

#include <memory>

class AudioManager;
class AudioManagerRecordingState;
class MeetingHUDController;

// Holds the meeting panel of the process: made at the first meeting recording, then shown and hidden again.
class MeetingHUDManager : public MeetingPanel
{
public:
    explicit MeetingHUDManager(AudioManager& audioManager);
    ~MeetingHUDManager() override;

    void showPanel() override;
    void hidePanel() override;
    MeetingHUDController* hudController() const { return m_controller.get(); }

private:
    AudioManager& m_audio;
    std::unique_ptr<AudioManagerRecordingState> m_state;
    std::unique_ptr<MeetingHUDController> m_controller;
};
