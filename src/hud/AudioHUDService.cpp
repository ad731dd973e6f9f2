#include "hud/AudioHUDService.h"

#include "hud/HUDMainController.h"
#include "hud/HUDMainView.h"
#include "hud/HUDWindow.h"
#include "hud/ProblemStateSource.h"
#include "hud/RecordingStateSource.h"
#include "hud/SignInStateSource.h"
#include "log/Log.h"

#include <utility>

TALVO_LOGGING_CATEGORY(lcAudioHUDService, "AudioHUDService")

AudioHUDService::AudioHUDService(SignInStateSource* authManager, QObject* parent)
    : QObject(parent)
    , m_authManager(authManager)
{}

AudioHUDService::~AudioHUDService()
{
    if (m_cleanupWorkItem != 0)
        Scheduler::shared().cancel(m_cleanupWorkItem);
    // Delayed steps die with the service, so the panel is closed here rather than in a queued step.
    if (m_controller)
        releaseController();
}

void AudioHUDService::showHUD(bool isInMeetingMode, RecordingStateSource* audioManager)
{
    if (isInMeetingMode) {
        Log::console(lcAudioHUDService(), QStringLiteral("In meeting mode, skipping regular HUD display"));
        return;
    }
    if (m_signInPromptVisible)
        m_promptSuperseded = true;
    // A recording that starts again shows its own face, not the reason the last one stopped.
    if (m_problemVisible) {
        m_problemVisible = false;
        if (m_problemStep != 0)
            Scheduler::shared().cancel(m_problemStep);
        m_problemStep = 0;
        if (m_controller)
            m_controller->mainView()->setProblemShown(false);
    }
    showPanel(audioManager);
}

void AudioHUDService::showPanel(RecordingStateSource* audioManager)
{
    if (m_cleanupWorkItem != 0)
        Scheduler::shared().cancel(m_cleanupWorkItem);
    m_cleanupWorkItem = 0;
    m_cleanupInProgress = false;
    QPointer<RecordingStateSource> audio(audioManager);
    Scheduler::shared().after(0, this, [this, audio] {
        // A panel that is already up is neither moved nor shown again.
        if (m_controller || !audio)
            return;
        m_controller = std::make_unique<HUDMainController>(
            audio.data(), m_authManager.data(), m_problemVisible ? m_problemSource.data() : nullptr);
        m_controller->showAnimated();
        Log::console(lcAudioHUDService(), QStringLiteral("HUD controller shown"));
    });
}

void AudioHUDService::hideHUD()
{
    Log::console(lcAudioHUDService(), QStringLiteral("AudioHUDService: hideHUD called"));
    // The end of the recording that failed must not take away the reason it failed.
    if (m_problemVisible)
        return;
    if (m_cleanupWorkItem != 0)
        Scheduler::shared().cancel(m_cleanupWorkItem);
    m_cleanupWorkItem = Scheduler::shared().after(kHideDelay, this, [this] {
        m_cleanupWorkItem = 0;
        if (m_cleanupInProgress)
            return;
        m_cleanupInProgress = true;
        Scheduler::shared().after(0, this, [this] {
            if (m_controller) {
                Log::console(lcAudioHUDService(), QStringLiteral("Hiding HUD"));
                releaseController();
                Log::console(lcAudioHUDService(), QStringLiteral("HUD controller released"));
            }
            m_cleanupInProgress = false;
        });
    });
}

void AudioHUDService::releaseController()
{
    std::unique_ptr<HUDMainController> controller = std::move(m_controller);
    if (HUDWindow* window = controller->window())
        window->hide();
    controller->close();
}

void AudioHUDService::showSignInPrompt(RecordingStateSource* audioManager)
{
    if (m_signInPromptVisible) {
        Log::console(lcAudioHUDService(),
                     QStringLiteral("Sign-in prompt is already visible. Ignoring additional requests."));
        return;
    }
    m_signInPromptVisible = true;
    m_promptSuperseded = false;
    hideHUD();
    QPointer<RecordingStateSource> audio(audioManager);
    m_promptStep = Scheduler::shared().after(kHideDelay, this, [this, audio] {
        showPanel(audio.data());
        m_promptStep = Scheduler::shared().after(m_signInPromptDuration, this, [this] {
            m_promptStep = 0;
            if (!m_promptSuperseded)
                hideHUD();
            m_signInPromptVisible = false;
            m_promptSuperseded = false;
        });
    });
}

void AudioHUDService::showProblem(RecordingStateSource* audioManager)
{
    if (!m_problemSource)
        return;
    if (m_problemStep != 0)
        Scheduler::shared().cancel(m_problemStep);
    // A failure known before the panel opened gets the usual time; one that happens while it is up, more.
    m_failureShownLonger = m_problemSource->downloadFailed();
    // A panel already showing the problem stays where it is and only stays longer.
    const bool alreadyShown =
        m_problemVisible && m_controller && m_controller->mainView()->showsProblemFace();
    QPointer<RecordingStateSource> audio(audioManager);
    if (alreadyShown) {
        m_problemStep = Scheduler::shared().after(problemDuration, this, [this] { endProblemWhenIdle(); });
        return;
    }
    m_problemVisible = false;
    hideHUD();
    m_problemVisible = true;
    m_problemStep = Scheduler::shared().after(kHideDelay, this, [this, audio] {
        showPanel(audio.data());
        m_problemStep = Scheduler::shared().after(problemDuration, this, [this] { endProblemWhenIdle(); });
    });
}

void AudioHUDService::endProblemWhenIdle()
{
    m_problemStep = 0;
    if (!m_problemVisible)
        return;
    // A download the panel started keeps it up until it ends.
    if (m_problemSource && m_problemSource->isDownloading()) {
        m_problemStep = Scheduler::shared().after(1.0, this, [this] { endProblemWhenIdle(); });
        return;
    }
    // A download that failed while the panel was up says why: that stays long enough to be read, not only
    // until the next check.
    if (m_problemSource && m_problemSource->downloadFailed() && !std::exchange(m_failureShownLonger, true)) {
        m_problemStep = Scheduler::shared().after(problemDuration, this, [this] { endProblemWhenIdle(); });
        return;
    }
    m_problemVisible = false;
    hideHUD();
}

void AudioHUDService::cleanup()
{
    if (m_problemStep != 0)
        Scheduler::shared().cancel(m_problemStep);
    m_problemStep = 0;
    m_problemVisible = false;
    if (m_cleanupWorkItem != 0)
        Scheduler::shared().cancel(m_cleanupWorkItem);
    // A torn-down coordinator gets no late sign-in prompt.
    if (m_promptStep != 0)
        Scheduler::shared().cancel(m_promptStep);
    m_promptStep = 0;
    Scheduler::shared().after(0, this, [this] {
        if (m_controller)
            releaseController();
        m_cleanupInProgress = false;
        m_signInPromptVisible = false;
        m_promptSuperseded = false;
    });
}
