#include "onboarding/OnboardingFlow.h"

#include "account/AuthenticationManager.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "permissions/PermissionManager.h"
#include "scheduler/Scheduler.h"

#include <QPointer>
#include <QWidget> // the account manager keeps a guarded window pointer

TALVO_LOGGING_CATEGORY(lcOnboarding, "OnboardingView")

namespace {

void say(const QString& line)
{
    Log::console(lcOnboarding(), QStringLiteral("🔑 ONBOARDING: ") + line);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

OnboardingFlow::OnboardingFlow(AuthenticationManager& auth, UserDefaults& defaults, Scheduler& scheduler,
                               PermissionManager& permissions, QObject* parent)
    : QObject(parent)
    , m_auth(auth)
    , m_defaults(defaults)
    , m_scheduler(scheduler)
    , m_permissions(permissions)
{
    connect(&m_auth, &AuthenticationManager::isAuthenticatedChanged, this,
            &OnboardingFlow::handleAuthenticationChange);
}

bool OnboardingFlow::isSignedIn() const
{
    return m_auth.isAuthenticated();
}

int OnboardingFlow::currentStep() const
{
    return m_defaults.get(DefaultsKeys::currentOnboardingStep);
}

int OnboardingFlow::shownStep() const
{
    const int step = currentStep();
    if (!isSignedIn())
        return step;
    if (step <= 1)
        return 2;
    if (step > lastStep)
        return quickTestStep;
    return step;
}

bool OnboardingFlow::showBackButton() const
{
    return isSignedIn() ? shownStep() > 2 : currentStep() > 1;
}

bool OnboardingFlow::showsIllustration() const
{
    return isSignedIn() && shownStep() != quickTestStep;
}

void OnboardingFlow::setCurrentStep(int step)
{
    if (step == currentStep())
        return;
    m_defaults.set(DefaultsKeys::currentOnboardingStep, step);
    handleStepChange(step);
    Q_EMIT stepChanged();
}

void OnboardingFlow::goBack()
{
    if (!showBackButton())
        return;
    setCurrentStep((isSignedIn() ? shownStep() : currentStep()) - 1);
}

void OnboardingFlow::continueFrom(int step)
{
    if (!isSignedIn() || step != shownStep())
        return; // a page that is no longer the one on screen
    switch (step) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
        setCurrentStep(step + 1);
        return;
    case quickTestStep:
    case lastStep:
        completeOnboarding();
        return;
    default:
        return;
    }
}

void OnboardingFlow::handleStepChange(int step)
{
    if (step != 4)
        return;
    // Arriving at the accessibility page, forward or back, allows one more check after a trip to settings.
    m_hasShownAccessibilityPrompt = false;
    m_navigatingForAccessibility = false;
    setShowAccessibilityPrompt(false);
}

void OnboardingFlow::setShowAccessibilityPrompt(bool value)
{
    m_showAccessibilityPrompt = value;
    say(QStringLiteral("showAccessibilityPrompt changed to: ") + yesNo(value));
}

void OnboardingFlow::handleAuthenticationChange()
{
    // The page switches between sign-in and the steps at once; moving on waits a moment, and each change
    // reads the state of its own moment.
    Q_EMIT stepChanged();
    m_scheduler.after(signInDelay, this, [this] {
        if (isSignedIn()) {
            if (shownStep() != currentStep())
                setCurrentStep(shownStep());
            checkPermissions();
            return;
        }
        raiseError(tr("Authentication failed. Please try again."));
    });
}

void OnboardingFlow::handleAppear()
{
    if (m_defaults.get(DefaultsKeys::needsPermissionCheckAfterRestart)) {
        checkPermissions();
        m_defaults.set(DefaultsKeys::needsPermissionCheckAfterRestart, false);
    } else if (!m_defaults.get(DefaultsKeys::hasCompletedOnboarding) && isSignedIn()) {
        // Signed out, the guide shows only its sign-in page, and signing in checks the permissions: the
        // first frame does not wait for the sound system that reading the microphone loads.
        checkPermissions();
    }
    // Shown already signed in with a step no page belongs to: store the page that shows, so the back
    // button and the next step follow from it.
    if (isSignedIn() && shownStep() != currentStep())
        setCurrentStep(shownStep());
}

void OnboardingFlow::checkPermissions()
{
    say(QStringLiteral("Checking permissions"));
    QPointer<OnboardingFlow> self(this);
    m_permissions.checkMicrophonePermission([self](bool granted) {
        if (self)
            self->setMicrophoneGranted(granted);
    });
    setAccessibilityGranted(m_permissions.checkAccessibilityPermission());
}

void OnboardingFlow::setMicrophoneGranted(bool granted)
{
    m_microphoneGranted = granted;
    if (granted)
        m_microphoneMissing = false;
    Q_EMIT permissionsChanged();
}

void OnboardingFlow::setAccessibilityGranted(bool granted)
{
    m_accessibilityGranted = granted;
    if (granted)
        m_accessibilityMissing = false;
    Q_EMIT permissionsChanged();
}

void OnboardingFlow::handleAppDidBecomeActive()
{
    say(QStringLiteral("App became active"));
    say(QStringLiteral("navigatingToSettingsForMicrophone: ") + yesNo(m_navigatingForMicrophone));
    say(QStringLiteral("navigatingToSettingsForAccessibility: ") + yesNo(m_navigatingForAccessibility));
    say(QStringLiteral("hasShownAccessibilityPrompt: ") + yesNo(m_hasShownAccessibilityPrompt));
    if (m_navigatingForMicrophone) {
        m_navigatingForMicrophone = false;
        recheckMicrophone();
    }
    if (m_navigatingForAccessibility && !m_hasShownAccessibilityPrompt) {
        m_hasShownAccessibilityPrompt = true;
        recheckAccessibility();
    }
}

void OnboardingFlow::recheckMicrophone()
{
    say(QStringLiteral("Checking the microphone again"));
    QPointer<OnboardingFlow> self(this);
    m_permissions.checkMicrophonePermission([self](bool granted) {
        if (!self)
            return;
        self->setMicrophoneGranted(granted);
        if (granted) {
            say(QStringLiteral("Microphone verified"));
            return;
        }
        // The page says it, with its button to try again: no box on top of it.
        say(QStringLiteral("Microphone not detected"));
        self->m_microphoneMissing = true;
        Q_EMIT self->permissionsChanged();
    });
}

void OnboardingFlow::recheckAccessibility()
{
    say(QStringLiteral("Checking accessibility again"));
    const bool trusted = m_permissions.checkAccessibilityPermission();
    setAccessibilityGranted(trusted);
    if (trusted) {
        say(QStringLiteral("Accessibility permission verified"));
        checkPermissions();
        return;
    }
    // The page says it, with its button to try again: no box on top of it.
    say(QStringLiteral("Accessibility permission not detected"));
    m_accessibilityMissing = true;
    Q_EMIT permissionsChanged();
}

void OnboardingFlow::raiseError(const QString& message)
{
    m_alertMessage = message;
    m_activeAlert = Alert::error;
    m_showAlert = true;
    Q_EMIT alertChanged();
}

void OnboardingFlow::dismissAlert()
{
    if (!m_showAlert)
        return;
    m_showAlert = false;
    Q_EMIT alertChanged();
}

void OnboardingFlow::requestMicrophonePermission()
{
    QPointer<OnboardingFlow> self(this);
    m_permissions.requestMicrophonePermission([self](bool granted) {
        if (self)
            self->applyMicrophoneResult(granted);
    });
}

void OnboardingFlow::applyMicrophoneResult(bool granted)
{
    setMicrophoneGranted(granted);
    if (granted) {
        checkPermissions();
        return;
    }
    m_navigatingForMicrophone = true;
    m_microphoneMissing = true;
    Q_EMIT permissionsChanged();
}

void OnboardingFlow::requestAccessibilityPermission()
{
    say(QStringLiteral("Requesting accessibility permission"));
    if (m_accessibilityGranted)
        return;
    m_hasShownAccessibilityPrompt = false;
    m_navigatingForAccessibility = true;
    setShowAccessibilityPrompt(false);
    QPointer<OnboardingFlow> self(this);
    m_permissions.requestAccessibilityPermission([self](bool granted) {
        if (self)
            self->applyAccessibilityResult(granted);
    });
}

void OnboardingFlow::applyAccessibilityResult(bool granted)
{
    // A refusal has already opened the desktop's accessibility settings (or explained them); opening them
    // here as well would start a second settings window.
    m_accessibilityMissing = !granted;
    setAccessibilityGranted(granted);
}

void OnboardingFlow::completeOnboarding()
{
    m_defaults.set(DefaultsKeys::hasCompletedOnboarding, true);
    m_defaults.set(DefaultsKeys::needsPermissionCheckAfterRestart, true);
    Log::console(lcOnboarding(), QStringLiteral("Onboarding completed"));
    Q_EMIT completed();
    // Clearing the first-run flag makes the window replace the guide with its content. That happens on the
    // next turn, so the button that got here is not deleted inside its own click.
    AuthenticationManager* auth = &m_auth;
    QMetaObject::invokeMethod(
        auth, [auth] { auth->completeFirstTimeAuthentication(); }, Qt::QueuedConnection);
}
