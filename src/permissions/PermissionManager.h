#pragma once

#include "system_permissions/PermissionProvider.h"

#include <QObject>

#include <functional>
#include <memory>

// The one place that checks and requests the microphone, speech-recognition and accessibility permissions
// and that opens the desktop's settings when the user has to grant one by hand. It keeps no state: every
// answer comes from the provider at the time of the call. Completions always run on the main thread, on a
// later turn of the event loop.
class PermissionManager : public QObject
{
    Q_OBJECT

public:
    using Completion = std::function<void(bool granted)>;

    explicit PermissionManager(std::unique_ptr<PermissionProvider> provider, QObject* parent = nullptr);
    ~PermissionManager() override;

    void requestMicrophonePermission(Completion completion);
    void requestSpeechRecognitionPermission(Completion completion);
    void requestAccessibilityPermission(Completion completion);
    void checkMicrophonePermission(Completion completion);
    void checkSpeechRecognitionPermission(Completion completion);
    bool checkAccessibilityPermission();
    // The raw status of the microphone (0 not determined, 1-2 refused, 3 authorised).
    int microphoneStatus();

    void openMicrophoneSettings();
    void openSpeechRecognitionSettings();
    void openAccessibilitySettings();

    // Text for the user when the desktop has no settings place for a permission.
    static QString explanation(PermissionPane pane);

Q_SIGNALS:
    // The accessibility answer changed since it was last given (the bus answers in the background).
    void accessibilityPermissionChanged(bool trusted);
    // The desktop has no settings for the permission: the application shows `text` instead.
    void explanationNeeded(PermissionPane pane, const QString& text);

private:
    void openPane(PermissionPane pane);
    void onMain(std::function<void()> fn, double delay = 0.0);

    std::unique_ptr<PermissionProvider> m_provider;
};
