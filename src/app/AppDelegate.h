#pragma once

#include "scheduler/Scheduler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class AppServices;
class HotkeyTriggeredChatInitializer;
class TextInputPanelRouter;
class QWidget;
class UpdateController;

// The work that belongs to the application as a whole rather than to a window: launch, the local model
// server, the periodic token refresh, activation and termination, incoming URLs and updates.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    static constexpr double tokenRefreshInterval = 60.0;
    static constexpr double defaultModelLoaderDelay = 5.0;
    static constexpr double activeModelCheckDelay = 1.0;

    explicit AppDelegate(AppServices& services, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching(QWidget* mainWindow);
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    void applicationWillTerminate();
    void handleIncomingURL(const QList<QUrl>& urls);
    void handleLogout();

    bool isTokenRefreshTimerRunning() const { return m_tokenRefreshTimer != 0; }
    UpdateController* updateController() const { return m_updates.get(); }
    HotkeyTriggeredChatInitializer* hotkeyTriggeredChatInitializer() const { return m_chatInitializer.get(); }
    // Opens and closes the text-input panel for the hotkeys; built at launch.
    TextInputPanelRouter* panelRouter() const { return m_panelRouter.get(); }

private:
    void setupUpdater();
    void startTokenRefreshTimer();
    void stopTokenRefreshTimer();
    void tokenRefreshTimerFired();
    void verifyModelStateOnActivate();
    void loadDefaultModelIfNeeded();
    void raiseMainWindow();

    AppServices& m_services;
    std::unique_ptr<UpdateController> m_updates;
    std::unique_ptr<HotkeyTriggeredChatInitializer> m_chatInitializer;
    std::unique_ptr<TextInputPanelRouter> m_panelRouter;
    QPointer<QWidget> m_mainWindow;
    Scheduler::TimerId m_tokenRefreshTimer = 0;
};
