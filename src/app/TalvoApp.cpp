#include "app/TalvoApp.h"

#include "account/AuthenticationManager.h"
#include "app/AppDelegate.h"
#include "main_window/MainWindow.h"
#include "permissions/PermissionManager.h"
#include "app/StatusBarController.h"
#include "app/WindowManager.h"
#include "app/wiring/DictationWiring.h"
#include "dictation/AudioManager.h"
#include "dictation/WhisperManager.h"
#include "input/GlobalHotkeyManager.h"
#include "log/Log.h"
#include "main_window/ContentView.h"
#include "main_window/InitializationLoadingView.h"
#include "onboarding/OnboardingView.h"
#include "scheduler/Scheduler.h"
#include "settings/SignInView.h"
#include "ui/Alerts.h"
#include "web_auth/SingleInstance.h"
#include "web_auth/UrlOpener.h"

#include <QGuiApplication>
#include <QPointer>

TALVO_LOGGING_CATEGORY(lcTalvoApp, "TalvoApp")

namespace {
void app(const QString& line)
{
    Log::console(lcTalvoApp(), QStringLiteral("📱 APP: ") + line);
}
void say(const QString& line)
{
    Log::console(lcTalvoApp(), line);
}
} // namespace

TalvoApp::TalvoApp(Options options, QObject* parent)
    : QObject(parent)
    , m_services((app(QStringLiteral("Starting app initialization")),
                  std::make_unique<AppServices>(std::move(options))))
    , m_auth(m_services->auth())
    , m_delegate(std::make_unique<AppDelegate>(*m_services))
{
    m_statusBar = std::make_unique<StatusBarController>(m_auth, &m_services->folders(), &audioManager());

    m_window = std::make_unique<MainWindow>();
    m_services->windows().setMainWindow(m_window.get());
    // Problems the person has to act on are shown, not only logged: hotkeys that cannot work in this session,
    // and permissions the desktop has no settings page for.
    if (GlobalHotkeyManager* hotkeys = m_services->dictation().hotkeyManager())
        connect(hotkeys, &GlobalHotkeyManager::listenerProblemChanged, this, &TalvoApp::reportHotkeyProblem);
    connect(&m_services->permissions(), &PermissionManager::explanationNeeded, this,
            [this](PermissionPane, const QString& text) {
                Alerts::shared().warning(m_window.get(), tr("Permission Needed"), text);
            });
    connect(m_window.get(), &MainWindow::appeared, this, &TalvoApp::onMainWindowAppear);
    connect(&m_auth, &AuthenticationManager::isAuthenticatedChanged, this, &TalvoApp::updateWindowContent);
    connect(&m_auth, &AuthenticationManager::isFirstTimeUserChanged, this, &TalvoApp::updateWindowContent);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_delegate->applicationDidBecomeActive();
        else if (state == Qt::ApplicationInactive)
            m_delegate->applicationWillResignActive();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_delegate->applicationWillTerminate(); });
    updateWindowContent();
    app(QStringLiteral("Initialization complete"));
}

TalvoApp::~TalvoApp()
{
    // Windows and the tray go before the services they show.
    m_window.reset();
    m_statusBar.reset();
    m_delegate.reset();
}

AudioManager& TalvoApp::audioManager() const
{
    return m_services->dictation().audioManager();
}

void TalvoApp::showMainWindow()
{
    if (!m_launched) {
        m_launched = true;
        m_window->placeOn(QGuiApplication::primaryScreen());
        m_delegate->applicationDidFinishLaunching(m_window.get());
        // A problem found while the hotkeys were set up is shown once the window is there.
        m_services->scheduler().after(0.5, this, [this] { reportHotkeyProblem(); });
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TalvoApp::handleIncomingURLs(const QList<QUrl>& urls)
{
    if (urls.isEmpty()) {
        // A later start without addresses: bring the window back.
        showMainWindow();
        return;
    }
    m_delegate->handleIncomingURL(urls);
}

void TalvoApp::listenTo(SingleInstance& instance)
{
    connect(&instance, &SingleInstance::urlsReceived, this, &TalvoApp::handleIncomingURLs);
}

void TalvoApp::updateWindowContent()
{
    Page page = Page::Content;
    if (!m_isInitialized)
        page = Page::Loading;
    else if (m_auth.isFirstTimeUser())
        page = Page::Onboarding;
    else if (!m_auth.isAuthenticated())
        page = Page::SignIn;
    if (page == m_page && m_pageShownOnce)
        return;
    m_page = page;
    m_pageShownOnce = true;
    static const char* const names[] = {"the loading screen", "the first-run guide", "the sign-in page",
                                        "the content"};
    app(QStringLiteral("Showing ") + QLatin1String(names[int(page)]));
    switch (page) {
    case Page::Loading:
        m_window->setPage(new InitializationLoadingView);
        break;
    case Page::Onboarding:
        m_window->setPage(new OnboardingView(m_auth));
        break;
    case Page::SignIn:
        m_window->setPage(new SignInView(m_auth, UrlOpener::shared()));
        break;
    case Page::Content: {
        auto* content = new ContentView;
        connect(content, &ContentView::settingsRequested, m_statusBar.get(),
                &StatusBarController::openSettings);
        connect(content, &ContentView::signOutRequested, m_statusBar.get(), &StatusBarController::logOut);
        m_window->setPage(content);
        checkMicrophonePermission();
        break;
    }
    }
    Q_EMIT pageChanged(page);
}

void TalvoApp::onMainWindowAppear()
{
    app(QStringLiteral("Main window appeared"));
    waitForReadiness();
}

void TalvoApp::waitForReadiness()
{
    QPointer<TalvoApp> self(this);
    m_services->whisper().waitUntilReady([self] {
        if (self)
            self->waitForCoordinator(0);
    });
}

void TalvoApp::waitForCoordinator(int polls)
{
    AudioManager& coordinator = audioManager();
    if ((coordinator.isInitialized() && !coordinator.isConfigurationPending()) || polls >= readinessPolls) {
        m_services->scheduler().after(eventTapCheckDelay, this, [this] { checkEventTap(); });
        setInitialized();
        return;
    }
    m_services->scheduler().after(readinessPoll, this, [this, polls] { waitForCoordinator(polls + 1); });
}

void TalvoApp::setInitialized()
{
    if (m_isInitialized)
        return;
    m_isInitialized = true;
    Q_EMIT isInitializedChanged(true);
    updateWindowContent();
}

void TalvoApp::checkEventTap()
{
    GlobalHotkeyManager* hotkeys = m_services->dictation().hotkeyManager();
    if (!hotkeys)
        return;
    hotkeys->setupEventTap();
    if (!hotkeys->eventTap())
        say(QStringLiteral("❌ Event tap is nil"));
}

void TalvoApp::reportHotkeyProblem()
{
    GlobalHotkeyManager* hotkeys = m_services->dictation().hotkeyManager();
    if (!hotkeys || hotkeys->listenerProblem().isEmpty() || m_hotkeyProblemShown)
        return;
    m_hotkeyProblemShown = true;
    Alerts::shared().warning(m_window.get(), tr("Hotkeys Are Unavailable"), hotkeys->listenerProblem());
}

void TalvoApp::checkMicrophonePermission()
{
    app(QStringLiteral("Checking microphone permission"));
    m_services->permissions().checkMicrophonePermission([](bool granted) {
        say(granted ? QStringLiteral("Microphone permission granted.")
                    : QStringLiteral("Microphone permission was not granted."));
        app(granted ? QStringLiteral("✅ Microphone permission granted")
                    : QStringLiteral("❌ Microphone permission denied"));
    });
}
