/*
 * Runs the application-wide reactions to launch, activation, logout, incoming URLs and
 * termination, using services borrowed from AppServices. Launch has to come first: it stores the
 * main window, starts the model server and the token timer, and builds the panel router. Later
 * activations check the model server again and schedule a check of the default model. The token
 * timer's id is the state shared between launch, logout, the updater's signal, termination and the
 * destructor, all of which go through the same start and stop methods.
 */
#include "app/AppDelegate.h"

#include "account/AuthenticationManager.h"
#include "account/TokenManager.h"
#include "app/AppServices.h"
#include "app/TextInputPanelRouter.h"
#include "app/UpdateController.h"
#include "app/WindowManager.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "hud/TextInputHUDController.h"
#include "llm/DefaultModelLoader.h"
#include "llm/LLMManager.h"
#include "llm/ModelLoader.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "settings/FeatureFlags.h"
#include "settings/HotkeyTriggeredChatInitializer.h"
#include "ui/Alerts.h"
#include "ui/WindowFront.h"

#include <QFutureWatcher>
#include <QWidget>

TALVO_LOGGING_CATEGORY(lcAppDelegate, "AppDelegate")

namespace {
void say(const QString& line)
{
    Log::console(lcAppDelegate(), line);
}
} // namespace

AppDelegate::AppDelegate(AppServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_updates(std::make_unique<UpdateController>(UpdateController::buildSettings()))
    , m_chatInitializer(
          std::make_unique<HotkeyTriggeredChatInitializer>(&services.folders(), &services.windows()))
{
    // The update log lives here; a failure shows up when the log is written.
    AppPaths::ensureDir(AppPaths::appData());
    connect(m_updates.get(), &UpdateController::tokenRefreshShouldStop, this,
            &AppDelegate::stopTokenRefreshTimer);
}

// Cancelling goes through m_services, so the AppServices object must still exist when the delegate
// is destroyed.
AppDelegate::~AppDelegate()
{
    stopTokenRefreshTimer();
}

// Call once the main window exists. Until this has run, panelRouter() returns null and
// raiseMainWindow() has no window to bring forward.
void AppDelegate::applicationDidFinishLaunching(QWidget* mainWindow)
{
    say(QStringLiteral("🚀 Starting application initialization..."));
    m_mainWindow = mainWindow;
    FeatureFlags::registerDefaults();
    setupUpdater();

    say(QStringLiteral("📱 Initializing local LLM service"));
    m_services.llmManager().initializeIfEnabled();
    // The default model is loaded five seconds after the server was asked to start, not in the
    // same call, so launch goes on without waiting for it.
    m_services.scheduler().after(defaultModelLoaderDelay, this, [this] {
        say(QStringLiteral("🚀 Initializing default model loader"));
        m_services.defaultModelLoader().loadDefaultModelIfNeeded();
    });

    startTokenRefreshTimer();
    // The factory looks up the window manager's chat context each time it is called, so the
    // windows must exist whenever a panel is made, not only at launch.
    m_panelRouter = std::make_unique<TextInputPanelRouter>(
        m_services.notifications(), m_services.scheduler(), [this]() -> std::unique_ptr<TextInputPanel> {
            // The panel offers the same models, notes and chat creation as the chat windows.
            return std::make_unique<TextInputHUDController>(m_services.windows().chatUiContext(),
                                                            Alerts::shared());
        });
    m_services.notifications().observe(AuthenticationManager::userDidLogout, this,
                                       [this](const Notification&) { handleLogout(); });
}

void AppDelegate::setupUpdater()
{
    m_updates->setupUpdater();
}

// Any running timer is cancelled first. Otherwise its id would be overwritten and nothing could
// cancel it later, leaving two timers ticking.
void AppDelegate::startTokenRefreshTimer()
{
    stopTokenRefreshTimer();
    m_tokenRefreshTimer =
        m_services.scheduler().every(tokenRefreshInterval, this, [this] { tokenRefreshTimerFired(); });
}

// Zero means that no timer runs, which is also what isTokenRefreshTimerRunning() tests. Resetting
// the id lets logout, termination and the destructor each call this in turn without cancelling the
// same timer twice.
void AppDelegate::stopTokenRefreshTimer()
{
    if (m_tokenRefreshTimer)
        m_services.scheduler().cancel(m_tokenRefreshTimer);
    m_tokenRefreshTimer = 0;
}

// Only the outcome is logged; the token itself is neither kept nor printed here. A failure leaves
// the timer running, so the next tick asks again 60 seconds later.
void AppDelegate::tokenRefreshTimerFired()
{
    say(QStringLiteral("⏰ Timer triggered token refresh..."));
    m_services.tokens().getValidToken(this, [](const AuthResult<QString>& token) {
        if (token) {
            say(QStringLiteral("✅ Token refresh successful"));
            return;
        }
        say(QStringLiteral("❌ Error refreshing token: ") + token.error().description());
        say(QStringLiteral("💡 Error details: ") + token.error().description());
    });
}

void AppDelegate::handleLogout()
{
    stopTokenRefreshTimer();
}

void AppDelegate::applicationDidBecomeActive()
{
    verifyModelStateOnActivate();
}

// Without a server process, the start is requested at once. With one, a background probe decides,
// and only a negative answer leads to a restart.
void AppDelegate::verifyModelStateOnActivate()
{
    if (!m_services.defaults().get(DefaultsKeys::localLLMEnabled))
        return;
    LLMManager& manager = m_services.llmManager();
    // The manager is captured by reference because the lambda is copied into the watcher's handler
    // and may run after this method has returned. AppServices owns the manager, so it must outlive
    // that handler.
    const auto restart = [&manager] {
        say(QStringLiteral("📱 App becoming active - verifying model state"));
        manager.initializeIfEnabled();
    };
    if (!manager.hasServerProcess()) {
        restart();
    } else {
        // The probe may take up to five seconds; the answer comes back without blocking the window.
        auto* watcher = new QFutureWatcher<bool>(this);
        connect(watcher, &QFutureWatcher<bool>::finished, this, [watcher, restart] {
            if (!watcher->result())
                restart();
            watcher->deleteLater();
        });
        // Set only after the handler is connected, so that a future which finishes at once does
        // not signal before anyone listens.
        watcher->setFuture(manager.checkServerReady());
    }
    // The model check comes one second later whether or not the probe has answered by then.
    if (m_services.defaults().get(DefaultsKeys::localLLMEnabled))
        m_services.scheduler().after(activeModelCheckDelay, this, [this] { loadDefaultModelIfNeeded(); });
}

void AppDelegate::loadDefaultModelIfNeeded()
{
    const QString model = m_services.defaults().get(DefaultsKeys::defaultLocalLLMModel);
    // Activations can follow each other quickly; this keeps a second one from asking for a load
    // that is still under way.
    if (m_services.modelLoader().isModelLoading(model))
        return;
    say(QStringLiteral("🚀 App became active, checking if default model needs to be loaded"));
    m_services.defaultModelLoader().loadDefaultModelIfNeeded();
}

void AppDelegate::applicationWillResignActive()
{
    m_services.notifications().post(QStringLiteral("AppWillResignActive"));
}

void AppDelegate::applicationWillTerminate()
{
    // Stopped before the server so that no new refresh begins while the processes are being shut
    // down.
    stopTokenRefreshTimer();
    say(QStringLiteral("📱 Stopping local LLM service"));
    m_services.llmManager().stopAllProcesses();
}

// Only the first URL decides what happens. The callback scheme goes to the sign-in, "talvo" merely
// raises the window, and another scheme is logged along with the whole list. Any non-empty list
// ends by raising the main window.
void AppDelegate::handleIncomingURL(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    const QUrl& url = urls.first();
    if (url.scheme() == AuthenticationManager::callbackScheme) {
        m_services.auth().handleAuthRedirect(url);
    } else if (url.scheme() != u"talvo") {
        // Addresses may carry tokens in their query: print them without it.
        QStringList printed;
        for (const QUrl& each : urls)
            printed.append(Log::redactedUrl(each));
        say(QStringLiteral("Unhandled URL: [") + printed.join(QStringLiteral(", ")) + u']');
    }
    raiseMainWindow();
}

void AppDelegate::raiseMainWindow()
{
    // The QPointer turns null once the window is deleted, so no stale address is passed on.
    WindowFront::bring(m_mainWindow);
}
