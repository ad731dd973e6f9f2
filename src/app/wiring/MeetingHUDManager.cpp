/*
 * Builds the meeting panel on the first show and reuses it; hiding before that does nothing.
 */
#include "app/wiring/MeetingHUDManager.h"

#include "app/wiring/AudioManagerRecordingState.h"
#include "dictation/AudioManager.h"
#include "hud/MeetingHUDController.h"

MeetingHUDManager::MeetingHUDManager(AudioManager& audioManager)
    : m_audio(audioManager)
{}

MeetingHUDManager::~MeetingHUDManager()
{
    if (m_controller)
        m_controller->close();
}

void MeetingHUDManager::showPanel()
{
    if (!m_controller) {
        // Made first because the controller keeps a raw pointer to it; declared first too, so it
        // is destroyed last.
        m_state = std::make_unique<AudioManagerRecordingState>(m_audio);
        m_controller = std::make_unique<MeetingHUDController>(m_state.get());
    }
    m_controller->show();
}

void MeetingHUDManager::hidePanel()
{
    if (m_controller)
        m_controller->hide();
}
