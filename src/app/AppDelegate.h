#pragma once

#include "scheduler/Scheduler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class FolderManager;
class HotkeyTriggeredChatInitializer;
class QWidget;
class UpdateController;
class WindowManager;

// The work that belongs to the application as a whole rather than to a window: launch, the local model
// server, the periodic token refresh, activation and termination, incoming URLs and updates.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    static constexpr double tokenRefreshInterval = 60.0;
    static constexpr double defaultModelLoaderDelay = 5.0;
    static constexpr double activeModelCheckDelay = 1.0;

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The application's one folder and window manager (shared with the application entry, so the chat files
    // have one owner); hands them to chat creation.
    void createManagers(FolderManager* folderManager, WindowManager* windowManager);

    void applicationDidFinishLaunching(QWidget* mainWindow);
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    void applicationWillTerminate();
    void handleIncomingURL(const QList<QUrl>& urls);
    void handleLogout();

    bool isTokenRefreshTimerRunning() const { return m_tokenRefreshTimer != 0; }
    UpdateController* updateController() const { return m_updates.get(); }
    HotkeyTriggeredChatInitializer* hotkeyTriggeredChatInitializer() const { return m_chatInitializer.get(); }

private:
    void setupUpdater();
    void startTokenRefreshTimer();
    void stopTokenRefreshTimer();
    void tokenRefreshTimerFired();
    void verifyModelStateOnActivate();
    void loadDefaultModelIfNeeded();
    void raiseMainWindow();

    std::unique_ptr<UpdateController> m_updates;
    std::unique_ptr<HotkeyTriggeredChatInitializer> m_chatInitializer;
    QPointer<QWidget> m_mainWindow;
    Scheduler::TimerId m_tokenRefreshTimer = 0;
};
