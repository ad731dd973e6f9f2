#pragma once

#include "dictation/RecordingPanel.h"

#include <memory>

class AudioHUDService;
class AudioManagerRecordingState;

// The recording panel service as the recording coordinator drives it. The panel follows the coordinator
// through its published state; that view is made on the first call and kept while the same coordinator calls.
class HUDRecordingPanel : public RecordingPanel
{
public:
    explicit HUDRecordingPanel(AudioHUDService& hud);
    ~HUDRecordingPanel() override;

    void showHUD(bool meetingMode, AudioManager* coordinator) override;
    void hideHUD() override;
    void showSignInPrompt(AudioManager* coordinator) override;
    void cleanup() override;
    // Shows why dictation cannot work, on the panel of `coordinator`.
    void showProblem(AudioManager* coordinator);

private:
    AudioManagerRecordingState* stateOf(AudioManager* coordinator);

    AudioHUDService& m_hud;
    std::unique_ptr<AudioManagerRecordingState> m_state;
};
