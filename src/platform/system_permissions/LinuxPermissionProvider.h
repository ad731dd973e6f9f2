#pragma once

#include "system_permissions/PermissionProvider.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QObject;

// The permissions as a Linux desktop has them: there is no consent prompt outside sandboxes, so
// - microphone: authorised when a capture device exists (the sound server offers a default input), else
//   denied (2);
// - speech recognition: authorised when the speech-detection model is installed, else restricted (2);
// - accessibility: trusted when the AT-SPI bus is switched on; asking switches it on. The bus is asked in
//   the background: only the very first question waits, and for at most a short moment; later ones get
//   the last answer at once while a fresh one is on its way. A request is answered by the bus's reply to
//   switching it on.
// Settings open in the desktop's own settings program where a known one is installed.
class LinuxPermissionProvider : public PermissionProvider
{
public:
    // `accessibilityBus` names the D-Bus service that holds the switch; tests give their own.
    explicit LinuxPermissionProvider(const QString& accessibilityBus = QStringLiteral("org.a11y.Bus"));
    ~LinuxPermissionProvider() override;

    int microphoneStatus() override;
    int speechRecognitionStatus() override;
    void promptMicrophone(std::function<void(bool granted)> answer) override;
    void promptSpeechRecognition(std::function<void(int status)> answer) override;
    bool isAccessibilityTrusted() override;
    bool requestAccessibilityTrust(std::function<void(bool trusted)> settled) override;
    bool openSettings(PermissionPane pane) override;
    void observeAccessibilityTrust(std::function<void(bool trusted)> observer) override;

    struct Command
    {
        QString program;
        QStringList arguments;
    };
    // The settings commands to try for a pane on the given desktop ($XDG_CURRENT_DESKTOP), best first.
    static QList<Command> settingsCommands(PermissionPane pane, const QString& desktop);

    // The longest the first accessibility question waits for the bus.
    static constexpr int kFirstAnswerMs = 300;

private:
    struct TrustState;
    void askInTheBackground();

    QString m_accessibilityBus;
    std::shared_ptr<TrustState> m_trust;
    // Owns the requests on their way, so that one still open when the provider goes ends with it.
    std::unique_ptr<QObject> m_requests;
};
