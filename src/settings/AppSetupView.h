#pragma once

#include <QWidget>

#include <memory>

#include "login_item/LoginItem.h"
class PermissionManager;
class QVBoxLayout;
class ToggleRow;

// The "App Settings" page: the permissions Talvo needs, the chat and notes feature switches and Launch at
// Login.
class AppSetupView : public QWidget
{
    Q_OBJECT

public:
    // `loginItem` defaults to the autostart entry of this executable.
    explicit AppSetupView(PermissionManager& permissions, QWidget* parent = nullptr,
                          std::unique_ptr<LoginItem> loginItem = nullptr);
    ~AppSetupView() override;

    bool microphonePermissionGranted() const { return m_microphone; }
    bool accessibilityPermissionGranted() const { return m_accessibility; }
    bool speechRecognitionPermissionGranted() const { return m_speech; }
    ToggleRow* chatRow() const { return m_chatRow; }
    ToggleRow* notesRow() const { return m_notesRow; }
    ToggleRow* launchAtLoginRow() const { return m_launchRow; }

    void setLaunchAtLogin(bool on);
    // Re-reads the permissions and the chat switch, as when the page comes on screen.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildPermissionRows();
    void onLaunchAtLoginChanged(bool on);

    PermissionManager& m_permissions;
    std::unique_ptr<LoginItem> m_loginItem;
    QVBoxLayout* m_permissionRows = nullptr;
    ToggleRow* m_chatRow = nullptr;
    ToggleRow* m_notesRow = nullptr;
    ToggleRow* m_launchRow = nullptr;
    bool m_microphone = false;
    bool m_accessibility = false;
    bool m_speech = false;
    bool m_revertingLaunchAtLogin = false;
};
