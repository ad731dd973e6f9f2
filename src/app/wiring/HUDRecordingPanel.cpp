/*
 * Forwards the recording coordinator's calls to the panel service. Calls that show something first
 * pass through stateOf(), which turns the coordinator pointer into a cached state view; hiding and
 * cleanup need no view.
 */
#include "app/wiring/HUDRecordingPanel.h"

#include "app/wiring/AudioManagerRecordingState.h"
#include "dictation/AudioManager.h"
#include "hud/AudioHUDService.h"
#include "hud/SignInStateSource.h"

HUDRecordingPanel::HUDRecordingPanel(AudioHUDService& hud)
    : m_hud(hud)
{}

HUDRecordingPanel::~HUDRecordingPanel() = default;

AudioManagerRecordingState* HUDRecordingPanel::stateOf(AudioManager* coordinator)
{
    if (!coordinator)
        return nullptr;
    // A new view is built on first use or when another coordinator calls; the assignment destroys
    // the old one. A null coordinator has returned before this, leaving the stored view untouched.
    if (!m_state || m_state->audioManager() != coordinator) {
        // A panel still up shows the state of the view it was given: close it before that view goes.
        if (m_state)
            m_hud.cleanup();
        m_state = std::make_unique<AudioManagerRecordingState>(*coordinator);
    }
    return m_state.get();
}

void HUDRecordingPanel::showHUD(bool meetingMode, AudioManager* coordinator)
{
    m_hud.showHUD(meetingMode, stateOf(coordinator));
}

void HUDRecordingPanel::hideHUD()
{
    m_hud.hideHUD();
}

void HUDRecordingPanel::showSignInPrompt(AudioManager* coordinator)
{
    m_hud.showSignInPrompt(stateOf(coordinator));
}

void HUDRecordingPanel::showProblem(AudioManager* coordinator)
{
    m_hud.showProblem(stateOf(coordinator));
}

void HUDRecordingPanel::cleanup()
{
    m_hud.cleanup();
}
