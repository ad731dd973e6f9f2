#pragma once

#include "system_permissions/PermissionProvider.h"

#include <QString>
#include <QStringList>

// The permissions as a Linux desktop has them: there is no consent prompt outside sandboxes, so
// - microphone: authorised when a capture device exists (the sound server offers a default input), else
//   denied (2);
// - speech recognition: authorised when the speech-detection model is installed, else restricted (2);
// - accessibility: trusted when the AT-SPI bus is switched on; asking switches it on.
// Settings open in the desktop's own settings program where a known one is installed.
class LinuxPermissionProvider : public PermissionProvider
{
public:
    int microphoneStatus() override;
    int speechRecognitionStatus() override;
    void promptMicrophone(std::function<void(bool granted)> answer) override;
    void promptSpeechRecognition(std::function<void(int status)> answer) override;
    bool isAccessibilityTrusted() override;
    bool requestAccessibilityTrust() override;
    bool openSettings(PermissionPane pane) override;

    struct Command
    {
        QString program;
        QStringList arguments;
    };
    // The settings commands to try for a pane on the given desktop ($XDG_CURRENT_DESKTOP), best first.
    static QList<Command> settingsCommands(PermissionPane pane, const QString& desktop);
};
