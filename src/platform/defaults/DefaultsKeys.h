#pragma once

#include "defaults/Setting.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// Every user-defaults key Talvo reads or writes, declared once with its type and default. Read and write them
// through UserDefaults::get / set / reset; a key that is not declared here is not a user default.
namespace DefaultsKeys {

namespace detail {
inline bool nonEmpty(const QString& value)
{
    return !value.trimmed().isEmpty();
}
inline bool positive(const double& value)
{
    return value > 0.0;
}
inline bool tcpPort(const int& value)
{
    return value > 0 && value <= 65535;
}
} // namespace detail

// Account and first run
inline const Setting<bool> isFirstTimeUser{QStringLiteral("isFirstTimeUser"), true};
inline const Setting<bool> hasCompletedOnboarding{QStringLiteral("hasCompletedOnboarding"), false};
inline const Setting<QString> userId{QStringLiteral("userId"), {}};
inline const Setting<QByteArray> currentUserProfile{QStringLiteral("currentUserProfile"), {}};
// Set by a sign-out before it deletes the sign-in's keychain items, removed once they are known gone: a later
// start finishes the deletions only under it.
inline const Setting<bool> signOutUnfinished{QStringLiteral("signOutUnfinished"), false};
// Beside that mark, which sign-in the sign-out left: "refreshToken:<SHA-256 of the token, hex>" and/or
// "userId:<id>", space-separated; the keyring is shared by every set-up, so a start deletes only items that
// still hold it. A mark without it (of an earlier version) deletes nothing.
inline const Setting<QString> signOutLeft{QStringLiteral("signOutLeft"), {}};
inline const Setting<bool> simulateFirstLaunch{QStringLiteral("simulateFirstLaunch"), false};
inline const Setting<bool> showOnboardingInDevMode{QStringLiteral("showOnboardingInDevMode"), false};
inline const Setting<bool> microphonePermissionGranted{QStringLiteral("microphonePermissionGranted"), false};
inline const Setting<bool> accessibilityPermissionGranted{QStringLiteral("accessibilityPermissionGranted"),
                                                          false};

// Features and the application
inline const Setting<bool> isChatEnabled{QStringLiteral("isChatEnabled"), false};
inline const Setting<bool> isNotesEnabled{QStringLiteral("isNotesEnabled"), false};
inline const Setting<bool> launchAtLogin{QStringLiteral("launchAtLogin"), false};
inline const Setting<bool> verboseLogging{QStringLiteral("verboseLogging"), false};

// Updates
inline const Setting<bool> updateAutomaticallyChecks{QStringLiteral("updateAutomaticallyChecks"), true};
inline const Setting<double> updateCheckInterval{QStringLiteral("updateCheckInterval"), 86400.0,
                                                 &detail::positive};
inline const Setting<bool> updateAutomaticallyDownloads{QStringLiteral("updateAutomaticallyDownloads"),
                                                        false};

// Dictation
inline const Setting<bool> streamingModeEnabled{QStringLiteral("streamingModeEnabled"), true};
inline const Setting<bool> useLocalWhisperModel{QStringLiteral("useLocalWhisperModel"), true};
inline const Setting<QString> selectedLanguage{QStringLiteral("selectedLanguage"), QStringLiteral("english"),
                                               &detail::nonEmpty};
inline const Setting<QString> selectedWhisperModel{QStringLiteral("SelectedWhisperModel"), {}};
inline const Setting<QString> modelRepositoryURL{QStringLiteral("modelRepositoryURL"), {}};
inline const Setting<QString> recognizerPath{QStringLiteral("recognizerPath"), {}};

// Hotkeys and panels
inline const Setting<QByteArray> hotkeyConfigurations{QStringLiteral("hotkeyConfigurations"), {}};
inline const Setting<int> hotkeyConfigurationsVersion{QStringLiteral("hotkeyConfigurationsVersion"), 0};
inline const Setting<QByteArray> hotkeyConfigurationsUnreadable{
    QStringLiteral("hotkeyConfigurationsUnreadable"), {}};
inline const Setting<bool> fnKeySetupComplete{QStringLiteral("fnKeySetupComplete"), false};
inline const Setting<QString> fnStandInKey{QStringLiteral("fnStandInKey"), {}};
inline const Setting<QVariantMap> hudWindowFrame{QStringLiteral("HUDWindowFrame"), {}};

// Language models
inline const Setting<bool> localLLMEnabled{QStringLiteral("localLLMEnabled"), false};
inline const Setting<bool> preferLocalLLM{QStringLiteral("preferLocalLLM"), false};
inline const Setting<QString> defaultLocalLLMModel{QStringLiteral("defaultLocalLLMModel"), {}};
// The person switched local models on without having chosen between local and cloud models: the first model
// listed becomes the default for new chats once there is one.
inline const Setting<bool> localLLMAdoptionPending{QStringLiteral("localLLMAdoptionPending"), false};
inline const Setting<QString> defaultCloudModel{QStringLiteral("defaultCloudModel"),
                                                QStringLiteral("gpt-4o")};
inline const Setting<double> localLLMTemperature{QStringLiteral("localLLMTemperature"), 0.7};
inline const Setting<QString> modelServerPath{QStringLiteral("modelServerPath"), {}};
// The loopback port the model server is started on.
inline const Setting<int> modelServerPort{QStringLiteral("modelServerPort"), 43210, detail::tcpPort};

// Update offers
inline const Setting<QString> updateSkippedVersion{QStringLiteral("updateSkippedVersion"), {}};
// Top-level window geometry by object name, saved before an update replaces the program.
inline const Setting<QVariantMap> windowFrames{QStringLiteral("windowFrames"), {}};

// Settings pages and statistics
inline const Setting<double> averageSpeakingWPM{QStringLiteral("average_speaking_wpm"), 0.0};

// Text-input panel
inline const Setting<QVariantMap> textInputHUDWindowFrame{QStringLiteral("TextInputHUDWindowFrame"), {}};

// First-run guide
inline const Setting<int> currentOnboardingStep{QStringLiteral("currentOnboardingStep"), 1};
inline const Setting<bool> needsPermissionCheckAfterRestart{
    QStringLiteral("needsPermissionCheckAfterRestart"), false};

} // namespace DefaultsKeys
