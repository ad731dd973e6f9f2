#pragma once

#include <QObject>
#include <QPointer>

class AuthenticationManager;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class UrlOpener;

// Talvo's tray item and its menu: open Talvo, sign in, settings, sign out, quit. The menu follows the sign-in
// state. There is no dock on Linux: once the main window is closed, the tray is the way back to it, so
// activating the item, "Open Talvo" and "openSettingsTab" ask for the main window (whose content presents
// its settings on "openSettingsTab"), and "Settings..." asks for its settings section. Each use of "Sign In"
// opens a new window. Desktops without a tray (GNOME without an extension) get no item, and closing the
// window quits.
class StatusBarController : public QObject
{
    Q_OBJECT

public:
    StatusBarController(AuthenticationManager& authManager, UrlOpener& urlOpener, QObject* parent = nullptr);
    ~StatusBarController() override;

    QMenu* menu() const { return m_menu; }
    QAction* openItem() const { return m_openItem; }
    QAction* signInItem() const { return m_signInItem; }
    QAction* settingsItem() const { return m_settingsItem; }
    QAction* logOutItem() const { return m_logOutItem; }
    QAction* quitItem() const { return m_quitItem; }
    QSystemTrayIcon* statusItem() const { return m_statusItem; }

    void setupStatusBarItem();
    void setupMenu();
    void updateMenuItems();
    // "Settings...": the main window's settings section.
    void openSettings();
    void signIn();
    void logOut();

Q_SIGNALS:
    // For tests and the shell: a window that this controller opened.
    void windowOpened(QWidget* window);
    // The main window is to be shown, raised and given the keyboard.
    void mainWindowRequested();
    // The main window is to be shown on its settings.
    void settingsRequested();

private:
    void show(QWidget* window, const QString& title);

    AuthenticationManager& m_authManager;
    UrlOpener& m_urlOpener;
    QSystemTrayIcon* m_statusItem = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_openItem = nullptr;
    QAction* m_signInItem = nullptr;
    QAction* m_settingsItem = nullptr;
    QAction* m_logOutItem = nullptr;
    QAction* m_quitItem = nullptr;
};
