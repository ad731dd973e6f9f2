#pragma once

#include "hud/ProblemStateSource.h"
#include "hud/SignInStateSource.h"
#include "scheduler/Scheduler.h"

#include <QObject>
#include <QPointer>

#include <memory>

class HUDMainController;
class RecordingStateSource;

// Shows and hides the recording panel for the recording coordinator, which is its only caller. Each
// appearance builds a fresh panel; a hide waits 0.1 s so that a recording that starts again at once keeps the
// panel where it is.
class AudioHUDService : public QObject
{
    Q_OBJECT

public:
    explicit AudioHUDService(SignInStateSource* authManager, QObject* parent = nullptr);
    // Closes a panel that is still up.
    ~AudioHUDService() override;

    static constexpr double kHideDelay = 0.1;

    // Shows the panel for a recording, unless it is a meeting recording (which has a panel of its own).
    void showHUD(bool isInMeetingMode, RecordingStateSource* audioManager);
    // Hides and destroys the panel 0.1 s from now; a later call replaces a pending one.
    void hideHUD();
    // Shows the panel (with its sign-in face) for signInPromptDuration seconds.
    void showSignInPrompt(RecordingStateSource* audioManager);
    // Where the panel learns why dictation cannot work (absent: it never says).
    void setProblemSource(ProblemStateSource* source) { m_problemSource = source; }
    // Shows the panel with the problem face for problemDuration seconds, and for as long as a download it
    // offered runs.
    void showProblem(RecordingStateSource* audioManager);
    bool isProblemVisible() const { return m_problemVisible; }
    static constexpr double problemDuration = 6.0;
    // Destroys the panel and clears every flag.
    void cleanup();

    HUDMainController* notchIndicatorController() const { return m_controller.get(); }
    SignInStateSource* authManager() const { return m_authManager; }
    bool isHUDCleanupInProgress() const { return m_cleanupInProgress; }
    bool isSignInPromptVisible() const { return m_signInPromptVisible; }
    double signInPromptDuration() const { return m_signInPromptDuration; }
    void setSignInPromptDuration(double seconds) { m_signInPromptDuration = seconds; }

private:
    void showPanel(RecordingStateSource* audioManager);
    void releaseController();

    QPointer<SignInStateSource> m_authManager;
    std::unique_ptr<HUDMainController> m_controller;
    bool m_cleanupInProgress = false;
    Scheduler::TimerId m_cleanupWorkItem = 0;
    double m_signInPromptDuration = 5.0;
    bool m_signInPromptVisible = false;
    Scheduler::TimerId m_promptStep = 0;
    // A recording's own panel came up while the sign-in prompt was on screen: the prompt's end must not hide
    // it.
    bool m_promptSuperseded = false;
    QPointer<ProblemStateSource> m_problemSource;
    bool m_problemVisible = false;
    Scheduler::TimerId m_problemStep = 0;
    bool m_failureShownLonger = false;

    void endProblemWhenIdle();
};
