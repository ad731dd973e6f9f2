#pragma once

class AudioManager;

// The floating recording panel of one recording coordinator (AudioHUDService).
class RecordingPanel
{
public:
    virtual ~RecordingPanel() = default;

    // Shows the panel for `coordinator`; in meeting mode the regular panel stays hidden.
    virtual void showHUD(bool meetingMode, AudioManager* coordinator) = 0;
    // Hides and releases the panel shortly after.
    virtual void hideHUD() = 0;
    // Shows the sign-in prompt for a few seconds (once at a time).
    virtual void showSignInPrompt(AudioManager* coordinator) = 0;
    // Closes the panel for good; the coordinator calls it when it goes away.
    virtual void cleanup() = 0;
};
