#pragma once

#include <QWidget>

#include <memory>

class AudioManager;
class AuthenticationManager;
class FolderManager;
class LoginItem;
class NotificationCenter;
class QLabel;
class QPushButton;
class QStackedLayout;
class SettingsRow;
class ToggleRow;
class UserDefaults;

// The general settings page of the Settings window: the account's e-mail address, Launch At Login, the
// version and "Sign Out". Signed out, it shows a single line instead.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    SettingsView(AuthenticationManager& authManager, UserDefaults& defaults,
                 NotificationCenter& notifications, std::unique_ptr<LoginItem> loginItem = nullptr,
                 QWidget* parent = nullptr);
    // The form the tray menu uses; `tab` names the section it was asked for.
    SettingsView(const QString& tab, AuthenticationManager& authManager, FolderManager* folderManager,
                 AudioManager* audioManager, QWidget* parent = nullptr);
    ~SettingsView() override;

    QString requestedTab() const { return m_tab; }
    // "2.1 (37)": the version and the build, "Unknown" and "0" when missing.
    static QString versionText(const QString& version, const QString& build);
    // The number of this build, set when it was configured.
    static QString buildNumber();

    bool isShowingSignedOutMessage() const;
    SettingsRow* emailRow() const { return m_emailRow; }
    SettingsRow* versionRow() const { return m_versionRow; }
    ToggleRow* launchAtLoginRow() const { return m_launchRow; }
    QPushButton* logOutButton() const { return m_logOut; }

private:
    void refresh();
    void onLaunchAtLoginChanged(bool on);

    QString m_tab;
    AuthenticationManager& m_auth;
    UserDefaults& m_defaults;
    NotificationCenter& m_notifications;
    std::unique_ptr<LoginItem> m_loginItem;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_signedIn = nullptr;
    QLabel* m_signedOut = nullptr;
    SettingsRow* m_emailRow = nullptr;
    SettingsRow* m_versionRow = nullptr;
    ToggleRow* m_launchRow = nullptr;
    QPushButton* m_logOut = nullptr;
    bool m_revertingLaunchAtLogin = false;
};
