#pragma once

#include <QObject>
#include <QString>

class AuthenticationManager;
class PermissionManager;
class Scheduler;
class UserDefaults;

// The state of the first-run guide: which step shows, where the back button leads, the permission answers
// and the one alert the guide may show. The step is stored, so the guide resumes where the person left it.
//
// Steps: 1 sign-in, 2 speech model, 3 microphone, 4 accessibility, 5 key set-up, 6 quick test; 7 and 8 are
// the practice pages, shown only when the stored step already holds them. While signed in, a stored step
// outside 2..8 is shown as the nearest page a person can go on from (2 below, 6 above), never as a blank.
class OnboardingFlow : public QObject
{
    Q_OBJECT

public:
    enum class Alert
    {
        none,
        error
    };
    Q_ENUM(Alert)

    static constexpr int totalSteps = 6;
    static constexpr int quickTestStep = 6;
    static constexpr int lastStep = 8;
    // How long after a sign-in change the guide moves on (or reports the failure).
    static constexpr double signInDelay = 0.5;

    OnboardingFlow(AuthenticationManager& auth, UserDefaults& defaults, Scheduler& scheduler,
                   PermissionManager& permissions, QObject* parent = nullptr);

    bool isSignedIn() const;
    // The stored step.
    int currentStep() const;
    // The page to show: the stored step, brought into 2..8 while signed in.
    int shownStep() const;
    bool showBackButton() const;
    // The illustration pane (and the half-width page column) show while signed in, except on the quick test.
    bool showsIllustration() const;

    void setCurrentStep(int step);
    void goBack();
    // The page of `step` lets the person go on: to the next step, or, from the quick test and the last
    // practice page, to the end of the guide.
    void continueFrom(int step);

    bool microphonePermissionGranted() const { return m_microphoneGranted; }
    bool accessibilityPermissionGranted() const { return m_accessibilityGranted; }
    bool navigatingToSettingsForMicrophone() const { return m_navigatingForMicrophone; }
    bool navigatingToSettingsForAccessibility() const { return m_navigatingForAccessibility; }
    bool hasShownAccessibilityPrompt() const { return m_hasShownAccessibilityPrompt; }
    bool showAccessibilityPrompt() const { return m_showAccessibilityPrompt; }
    // The last microphone request found no microphone: the page explains what to do.
    bool microphoneMissing() const { return m_microphoneMissing; }
    // The last accessibility request found the service still off.
    bool accessibilityMissing() const { return m_accessibilityMissing; }

    Alert activeAlert() const { return m_activeAlert; }
    bool showAlert() const { return m_showAlert; }
    QString alertMessage() const { return m_alertMessage; }
    void dismissAlert();

    // The guide came on screen.
    void handleAppear();
    // Reads both permissions again; the microphone answer arrives on a later turn.
    void checkPermissions();
    // The application became active again, perhaps back from the desktop's settings: permissions the person
    // went to grant are checked again, and a permission still missing is reported once.
    void handleAppDidBecomeActive();

    void requestMicrophonePermission();
    void applyMicrophoneResult(bool granted);
    void requestAccessibilityPermission();
    void applyAccessibilityResult(bool granted);

    // The end of the guide: the first run is marked complete, and the window shows its ordinary content.
    void completeOnboarding();

Q_SIGNALS:
    // The page to show, the back button or the pane may have changed.
    void stepChanged();
    void permissionsChanged();
    void alertChanged();
    void completed();

private:
    void handleAuthenticationChange();
    void handleStepChange(int step);
    void setShowAccessibilityPrompt(bool value);
    void recheckMicrophone();
    void recheckAccessibility();
    void setMicrophoneGranted(bool granted);
    void setAccessibilityGranted(bool granted);
    void raiseError(const QString& message);

    AuthenticationManager& m_auth;
    UserDefaults& m_defaults;
    Scheduler& m_scheduler;
    PermissionManager& m_permissions;

    bool m_microphoneGranted = false;
    bool m_accessibilityGranted = false;
    bool m_showAccessibilityPrompt = false;
    bool m_navigatingForAccessibility = false;
    bool m_navigatingForMicrophone = false;
    bool m_hasShownAccessibilityPrompt = false;
    bool m_microphoneMissing = false;
    bool m_accessibilityMissing = false;
    Alert m_activeAlert = Alert::none;
    bool m_showAlert = false;
    QString m_alertMessage;
};
