#pragma once

#include <QObject>
#include <QPointer>

class AudioManager;
class AuthenticationManager;
class FolderManager;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// Talvo's tray item and its menu: sign in, settings, log out, quit. The menu follows the sign-in state;
// "openSettingsTab" opens a settings window. Each use of "Sign In" or "Settings..." opens a new window.
// Desktops without a tray (GNOME without an extension) get no item; everything here is also reachable from
// the main window.
class StatusBarController : public QObject
{
    Q_OBJECT

public:
    StatusBarController(AuthenticationManager& authManager, FolderManager* folderManager, AudioManager* audioManager,
                        QObject* parent = nullptr);
    ~StatusBarController() override;

    QMenu* menu() const { return m_menu; }
    QAction* signInItem() const { return m_signInItem; }
    QAction* settingsItem() const { return m_settingsItem; }
    QAction* logOutItem() const { return m_logOutItem; }
    QAction* quitItem() const { return m_quitItem; }
    QSystemTrayIcon* statusItem() const { return m_statusItem; }

    void setupStatusBarItem();
    void setupMenu();
    void updateMenuItems();
    void openSettings();
    void openSettingsWithTab(const QString& tab);
    void signIn();
    void logOut();

Q_SIGNALS:
    // For tests and the shell: a window that this controller opened.
    void windowOpened(QWidget* window);

private:
    void openSettingsWindow(const QString& tab);
    void show(QWidget* window, const QString& title);

    AuthenticationManager& m_authManager;
    FolderManager* m_folderManager;
    AudioManager* m_audioManager;
    QSystemTrayIcon* m_statusItem = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_signInItem = nullptr;
    QAction* m_settingsItem = nullptr;
    QAction* m_logOutItem = nullptr;
    QAction* m_quitItem = nullptr;
};
