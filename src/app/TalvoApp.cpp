#include "app/TalvoApp.h"

#include "account/AuthUtils.h"
#include "account/AuthenticationManager.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/PermissionManager.h"
#include "app/StatusBarController.h"
#include "app/WindowManager.h"
#include "app/wiring/ChatWiring.h"
#include "app/wiring/DictationWiring.h"
#include "chat/FolderManager.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioManager.h"
#include "dictation/TranscriptionResultHandler.h"
#include "dictation/WhisperManager.h"
#include "input/GlobalHotkeyManager.h"
#include "keychain/Keychain.h"
#include "log/Log.h"
#include "main_window/ContentView.h"
#include "main_window/InitializationLoadingView.h"
#include "meetings/MeetingNoteManager.h"
#include "onboarding/OnboardingView.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"
#include "settings/SignInView.h"
#include "ui/Alerts.h"
#include "web_auth/SingleInstance.h"
#include "web_auth/UrlOpener.h"
#include "workspace/SleepWatcher.h"

#include <QDir>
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
    , m_auth(AuthenticationManager::shared())
    , m_delegate(std::make_unique<AppDelegate>())
{
    app(QStringLiteral("Starting app initialization"));
    if (UserDefaults::shared().boolValue(QStringLiteral("simulateFirstLaunch"), false))
        developmentReset();
    app(QStringLiteral("Initializing core managers"));

    // One folder manager and one window manager for the whole process: the application delegate and chat
    // creation use these same objects, so the chat files have a single owner.
    m_folderManager = std::make_unique<FolderManager>();
    m_windowManager = std::make_unique<WindowManager>(m_folderManager.get());
    m_dictation = std::make_unique<DictationWiring>(m_auth, DictationWiring::Options{options.startHotkeys});
    m_statusBar = std::make_unique<StatusBarController>(m_auth, m_folderManager.get(), &audioManager());

    say(QStringLiteral("🔄 TalvoApp: Creating MeetingNoteManager instance"));
    m_meetingNoteManager = std::make_unique<MeetingNoteManager>();
    say(QStringLiteral("🔄 TalvoApp: Connecting TranscriptionResultHandler to MeetingNoteManager"));
    TranscriptionResultHandler::shared().setMeetingNoteManager(m_meetingNoteManager.get());
    Scheduler::shared().after(1.0, this, [this] {
        say(QStringLiteral("🔄 TalvoApp: Re-verifying TranscriptionResultHandler connection"));
        TranscriptionResultHandler::shared().setMeetingNoteManager(m_meetingNoteManager.get());
    });

    if (!UserDefaults::shared().contains(QStringLiteral("streamingModeEnabled")))
        UserDefaults::shared().setValue(QStringLiteral("streamingModeEnabled"), true);

    m_delegate->createManagers(m_folderManager.get(), m_windowManager.get());
    m_chat = std::make_unique<ChatWiring>(*m_folderManager, m_windowManager.get());

    m_sleepWatcher = std::make_unique<SleepWatcher>();
    connect(m_sleepWatcher.get(), &SleepWatcher::willSleep, this,
            [] { WhisperManager::shared().clearModelStateForSleep(); });
    connect(m_sleepWatcher.get(), &SleepWatcher::didWake, this, [] { WhisperManager::shared().handleWake(); });

    m_window = std::make_unique<MainWindow>();
    m_windowManager->setMainWindow(m_window.get());
    // Problems the person has to act on are shown, not only logged: hotkeys that cannot work in this session,
    // and permissions the desktop has no settings page for.
    if (GlobalHotkeyManager* hotkeys = m_dictation->hotkeyManager())
        connect(hotkeys, &GlobalHotkeyManager::listenerProblemChanged, this, &TalvoApp::reportHotkeyProblem);
    connect(&PermissionManager::shared(), &PermissionManager::explanationNeeded, this,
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

TalvoApp::~TalvoApp() = default;

AudioManager& TalvoApp::audioManager() const
{
    return m_dictation->audioManager();
}

void TalvoApp::developmentReset()
{
    app(QStringLiteral("Simulating fresh install"));
    UserDefaults::shared().clear();
    UserDefaults::shared().sync();
    QDir(AppPaths::caches()).removeRecursively();
    QDir(AppPaths::appData()).removeRecursively();
    (void)Keychain::shared().removeAll(AuthUtils::serviceName());
    UserDefaults& defaults = UserDefaults::shared();
    defaults.setValue(QStringLiteral("hasCompletedOnboarding"), false);
    defaults.remove(QStringLiteral("microphonePermissionGranted"));
    defaults.remove(QStringLiteral("accessibilityPermissionGranted"));
    defaults.setValue(QStringLiteral("streamingModeEnabled"), true);
    defaults.setValue(QStringLiteral("hasCompletedOnboarding"), false);
    defaults.setValue(QStringLiteral("showOnboardingInDevMode"), true);
    defaults.setValue(QStringLiteral("simulateFirstLaunch"), true);
}

void TalvoApp::showMainWindow()
{
    if (!m_launched) {
        m_launched = true;
        m_window->placeOn(QGuiApplication::primaryScreen());
        m_delegate->applicationDidFinishLaunching(m_window.get());
        // A problem found while the hotkeys were set up is shown once the window is there.
        Scheduler::shared().after(0.5, this, [this] { reportHotkeyProblem(); });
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
        connect(content, &ContentView::settingsRequested, m_statusBar.get(), &StatusBarController::openSettings);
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
    WhisperManager::shared().waitUntilReady([self] {
        if (self)
            self->waitForCoordinator(0);
    });
}

void TalvoApp::waitForCoordinator(int polls)
{
    AudioManager& coordinator = audioManager();
    if ((coordinator.isInitialized() && !coordinator.isConfigurationPending()) || polls >= readinessPolls) {
        Scheduler::shared().after(eventTapCheckDelay, this, [this] { checkEventTap(); });
        setInitialized();
        return;
    }
    Scheduler::shared().after(readinessPoll, this, [this, polls] { waitForCoordinator(polls + 1); });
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
    GlobalHotkeyManager* hotkeys = m_dictation->hotkeyManager();
    if (!hotkeys)
        return;
    hotkeys->setupEventTap();
    if (!hotkeys->eventTap())
        say(QStringLiteral("❌ Event tap is nil"));
}

void TalvoApp::reportHotkeyProblem()
{
    GlobalHotkeyManager* hotkeys = m_dictation->hotkeyManager();
    if (!hotkeys || hotkeys->listenerProblem().isEmpty() || m_hotkeyProblemShown)
        return;
    m_hotkeyProblemShown = true;
    Alerts::shared().warning(m_window.get(), tr("Hotkeys Are Unavailable"), hotkeys->listenerProblem());
}

void TalvoApp::checkMicrophonePermission()
{
    app(QStringLiteral("Checking microphone permission"));
    PermissionManager::shared().checkMicrophonePermission([](bool granted) {
        say(granted ? QStringLiteral("Microphone permission granted.")
                    : QStringLiteral("Microphone permission was not granted."));
        app(granted ? QStringLiteral("✅ Microphone permission granted") : QStringLiteral("❌ Microphone permission denied"));
    });
}
