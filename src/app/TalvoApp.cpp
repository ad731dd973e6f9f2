#include "app/TalvoApp.h"

#include "app/wiring/MeetingNoteSelection.h"
#include "chat/FolderManager.h"
#include "chat/LocalLLMChatService.h"
#include "chat/NoteChatViewModel.h"
#include "chat_ui/NoteChatPanel.h"
#include "llm/LLMManager.h"
#include "meetings/MeetingNoteDetailView.h"

#include "account/AuthenticationManager.h"
#include "app/AppDelegate.h"
#include "app/NotesSectionSelection.h"
#include "app/StartupTrace.h"
#include "app/StatusBarController.h"
#include "app/WindowManager.h"
#include "app/wiring/DictationWiring.h"
#include "chat/ChatFileWriter.h"
#include "chat_ui/ChatView.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioManager.h"
#include "dictation/RecognizerLocator.h"
#include "dictation/WhisperManager.h"
#include "input/GlobalHotkeyManager.h"
#include "input/HotkeyManager.h"
#include "log/Log.h"
#include "main_window/ContentController.h"
#include "main_window/ContentView.h"
#include "main_window/InitializationLoadingView.h"
#include "main_window/MainWindow.h"
#include "main_window/MainWindowController.h"
#include "main_window/MeetingNotesListView.h"
#include "main_window/SupportView.h"
#include "main_window/TemplateListView.h"
#include "notes/NoteChatPanelFactory.h"
#include "notes/NoteDetailView.h"
#include "notes/NotesView.h"
#include "onboarding/OnboardingView.h"
#include "pasteboard/Pasteboard.h"
#include "permissions/PermissionManager.h"
#include "scheduler/Scheduler.h"
#include "settings/AppSetupView.h"
#include "settings/SettingsDetailView.h"
#include "settings/SettingsItem.h"
#include "settings/SettingsListView.h"
#include "settings/SettingsView.h"
#include "settings/SignInView.h"
#include "templates/TemplateDetailView.h"
#include "templates/TemplateListViewModel.h"
#include "ui/Alerts.h"
#include "ui/PaletteFollower.h"
#include "ui/ReadablePlaceholders.h"
#include "ui/ReturnPressesButtons.h"
#include "ui/WindowFront.h"
#include "web_auth/SingleInstance.h"
#include "web_auth/UrlOpener.h"

#include <QGuiApplication>
#include <QPointer>
#include <QShortcut>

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
    // The defaults the services store as they are made on a first start are written together once the
    // launch finishes: each write of the settings file waits for the disk.
    , m_services((app(QStringLiteral("Starting app initialization")), UserDefaults::shared().holdWrites(),
                  std::make_unique<AppServices>(std::move(options))))
    , m_auth(m_services->auth())
    , m_delegate(std::make_unique<AppDelegate>(*m_services))
{
    StartupTrace::mark("services built");
    // Field prompts stay readable whatever the desktop's palette gives them.
    ReadablePlaceholders::install();
    // Return presses the focused button, as Space does.
    ReturnPressesButtons::install();
    // Widgets follow the desktop when it switches between light and dark while they are shown.
    PaletteFollower::install();
    m_statusBar = std::make_unique<StatusBarController>(m_auth, m_services->urlOpener());

    m_window = std::make_unique<MainWindow>();
    // The keys the tray menu shows beside Quit quit from the main window too, whatever page it shows.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), m_window.get()), &QShortcut::activated, qApp,
            &QCoreApplication::quit);
    m_services->windows().setMainWindow(m_window.get());
    m_pages =
        std::make_unique<MainWindowController>(*m_window, [this](Page page) { return buildPage(page); });
    connect(m_pages.get(), &MainWindowController::pageChanged, this, &TalvoApp::pageChanged);
    // Problems the person has to act on are shown, not only logged: hotkeys that cannot work in this session
    // (from the event loop: the listener starts in the middle of the launch, which a modal box must not hold
    // up), and permissions the desktop has no settings page for.
    if (GlobalHotkeyManager* hotkeys = m_services->dictation().hotkeyManager())
        connect(hotkeys, &GlobalHotkeyManager::listenerProblemChanged, this, &TalvoApp::reportHotkeyProblem,
                Qt::QueuedConnection);
    connect(&m_services->permissions(), &PermissionManager::explanationNeeded, this,
            [this](PermissionPane pane, const QString& text) {
                // The guide's microphone and accessibility pages say it themselves, where the person is.
                const bool guideSaysIt =
                    currentPage() == Page::Onboarding &&
                    (pane == PermissionPane::microphone || pane == PermissionPane::accessibility);
                if (!guideSaysIt)
                    Alerts::shared().warning(m_window.get(), tr("Permission Needed"), text);
            });
    connect(m_window.get(), &MainWindow::appeared, this, &TalvoApp::onMainWindowAppear);
    connect(
        m_window.get(), &MainWindow::pagePainted, m_laterCalls.get(), [this] { onPagePainted(); },
        Qt::QueuedConnection);
    connect(m_statusBar.get(), &StatusBarController::mainWindowRequested, this, &TalvoApp::showMainWindow);
    connect(m_statusBar.get(), &StatusBarController::settingsRequested, this, &TalvoApp::showSettings);
    connect(&m_services->defaults(), &UserDefaults::writeFailed, this, &TalvoApp::reportSettingsNotSaved);
    QPointer<TalvoApp> self(this);
    ChatFileWriter::shared().setFailureHandler([self](const QString&, const Error& error) {
        QMetaObject::invokeMethod(
            qApp,
            [self, error] {
                if (self)
                    self->reportChatNotSaved(error);
            },
            Qt::QueuedConnection);
    });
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
    m_laterCalls.reset();
    ChatFileWriter::shared().setFailureHandler({});
    // Windows and the tray go before the services they show.
    m_pages.reset();
    m_window.reset();
    m_statusBar.reset();
    m_delegate.reset();
    // What the services still say while they go down reaches nothing of this object, whose pages, window
    // and delegate are gone.
    if (GlobalHotkeyManager* hotkeys = m_services->dictation().hotkeyManager())
        disconnect(hotkeys, nullptr, this, nullptr);
    disconnect(&m_services->permissions(), nullptr, this, nullptr);
    disconnect(&m_services->defaults(), nullptr, this, nullptr);
    if (!m_delegateLaunched)
        m_services->defaults().releaseWrites();
    disconnect(&m_auth, nullptr, this, nullptr);
    disconnect(qApp, nullptr, this, nullptr);
    m_meetingSelection.reset();
    m_notesSelection.reset();
    m_services.reset();
}

AudioManager& TalvoApp::audioManager() const
{
    return m_services->dictation().audioManager();
}

void TalvoApp::restoreFrameKeptForUpdate()
{
    // An update keeps the windows' frames before the program is replaced: the new copy's window comes back
    // where the person had it, once; later starts place it afresh.
    UserDefaults& defaults = m_services->defaults();
    QVariantMap frames = defaults.get(DefaultsKeys::windowFrames);
    const QByteArray kept = frames.take(m_window->objectName()).toByteArray();
    if (kept.isEmpty())
        return;
    m_window->restoreGeometry(kept);
    defaults.set(DefaultsKeys::windowFrames, frames);
}

void TalvoApp::showMainWindow()
{
    if (!m_launched) {
        m_launched = true;
        m_window->placeOn(QGuiApplication::primaryScreen());
        restoreFrameKeptForUpdate();
        // What the first screen does not need starts after its first paint, or after a while when no paint
        // comes (a window kept off screen).
        m_services->scheduler().after(firstPaintWait, m_laterCalls.get(), [this] { launchDelegate(); });
        // A problem found while the hotkeys or the settings were set up is shown once the window is there.
        m_services->scheduler().after(0.5, m_laterCalls.get(), [this] {
            reportHotkeyProblem();
            reportSettingsProblem();
        });
    }
    WindowFront::bring(m_window.get());
}

void TalvoApp::showSettings()
{
    showMainWindow();
    if (auto* content = m_window->findChild<ContentView*>())
        content->controller().setSelectedItem(SidebarItem::settings);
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
    m_pages->update(m_isInitialized, m_auth.isFirstTimeUser(), m_auth.isAuthenticated());
}

QWidget* TalvoApp::buildPage(Page page)
{
    switch (page) {
    case Page::Loading:
        // A start that is ready as its window shows leaves this page before any frame: until the window
        // shows, a blank page stands in, and the loading screen is made only for a start not ready then.
        if (!m_window->isVisible())
            return new QWidget;
        m_loadingScreenMade = true;
        return new InitializationLoadingView;
    case Page::Onboarding:
        return new OnboardingView(OnboardingServices{.auth = m_auth,
                                                     .defaults = m_services->defaults(),
                                                     .scheduler = m_services->scheduler(),
                                                     .notifications = m_services->notifications(),
                                                     .permissions = m_services->permissions(),
                                                     .whisper = m_services->whisper(),
                                                     .opener = m_services->urlOpener(),
                                                     .audio = &audioManager(),
                                                     .hotkeys = m_services->dictation().hotkeyManager(),
                                                     .insertion = &m_services->textInsertion(),
                                                     .findRecognizer = &RecognizerLocator::find});
    case Page::SignIn:
        return new SignInView(m_auth, m_services->urlOpener());
    case Page::Content:
        // Asked once the content is on screen.
        m_microphoneCheckDue = true;
        return buildContentView();
    }
    return nullptr;
}

void TalvoApp::onMainWindowAppear()
{
    app(QStringLiteral("Main window appeared"));
    waitForReadiness();
    if (!m_isInitialized && !m_loadingScreenMade)
        m_pages->rebuild();
}

void TalvoApp::onPagePainted()
{
    launchDelegate();
    if (m_microphoneCheckDue) {
        m_microphoneCheckDue = false;
        checkMicrophonePermission();
    }
}

void TalvoApp::launchDelegate()
{
    if (m_delegateLaunched)
        return;
    m_delegateLaunched = true;
    m_services->defaults().releaseWrites();
    m_services->startWatchingTheDesktop();
    // Asking the desktop for a tray may wait on the session bus (tens of milliseconds where none answers).
    m_statusBar->setupStatusBarItem();
    // The updater, the model server, the token timer and the panels.
    m_delegate->applicationDidFinishLaunching(m_window.get());
}

void TalvoApp::waitForReadiness()
{
    QPointer<QObject> pending(m_laterCalls.get());
    m_services->whisper().waitUntilReady([this, pending] {
        if (pending)
            waitForCoordinator(0);
    });
}

void TalvoApp::waitForCoordinator(int polls)
{
    AudioManager& coordinator = audioManager();
    if ((coordinator.isInitialized() && !coordinator.isConfigurationPending()) || polls >= readinessPolls) {
        m_services->scheduler().after(eventTapCheckDelay, m_laterCalls.get(), [this] { checkEventTap(); });
        setInitialized();
        return;
    }
    m_services->scheduler().after(readinessPoll, m_laterCalls.get(),
                                  [this, polls] { waitForCoordinator(polls + 1); });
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
    // A working listener stays: replacing it would drop a chord the user is pressing right now.
    hotkeys->checkEventTapHealth();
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

void TalvoApp::reportSettingsProblem()
{
    UserDefaults& defaults = m_services->defaults();
    if (!defaults.damagedFileCopy().isEmpty() && !m_settingsDamageShown) {
        m_settingsDamageShown = true;
        Alerts::shared().warning(m_window.get(), tr("Settings File Damaged"),
                                 tr("Talvo could not read all of its settings. The file as it was is kept at "
                                    "%1; what could not be read is back to its default.")
                                     .arg(defaults.damagedFileCopy()));
    }
    if (defaults.cannotSave())
        reportSettingsNotSaved();
}

void TalvoApp::reportSettingsNotSaved()
{
    if (m_settingsNotSavedShown || !m_launched)
        return;
    m_settingsNotSavedShown = true;
    Alerts::shared().warning(
        m_window.get(), tr("Settings Cannot Be Saved"),
        tr("Changes to Talvo's settings cannot be written to %1. Check that the folder is "
           "writable and the disk is not full.")
            .arg(m_services->defaults().filePath()));
}

void TalvoApp::reportChatNotSaved(const Error& error)
{
    // Once per cause: a full disk fails every save until space is made.
    if (m_chatSaveCausesShown.contains(error.message))
        return;
    m_chatSaveCausesShown.insert(error.message);
    Alerts::shared().warning(
        m_window.get(), tr("Chat Not Saved"),
        tr("Talvo could not save a chat: %1. The previous version of its file is kept, and "
           "Talvo tries again with the next change.")
            .arg(error.message));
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

QWidget* TalvoApp::buildContentView()
{
    AppServices& services = *m_services;
    ContentView::Dependencies deps{services.defaults(), services.notifications(), services.scheduler(),
                                   services.folders()};
    deps.windowOpener = &services.windows();
    deps.chatCreation = &services.chatCreation();
    deps.auth = &m_auth;
    if (!m_meetingSelection)
        m_meetingSelection = std::make_unique<MeetingNoteSelection>(services.meetingNotes());
    deps.meetingNotes = m_meetingSelection.get();
    m_notesSelection = std::make_unique<NotesSectionSelection>(services.notes());
    deps.notes = m_notesSelection.get();
    ContentView::Sections sections;
    sections.notesList = [this] {
        return new NotesView(m_services->notes());
    };
    sections.noteDetail = [this] {
        AppServices& services = *m_services;
        return new NoteDetailView(services.notes(), &services.folders(), &services.chatCreation(),
                                  services.scheduler(),
                                  makeNoteChatPanelFactory(services.windows().chatUiContext(),
                                                           &services.windows(), services.notes()));
    };
    // The template list and the template page share one model, owned by the content view.
    auto* templates = new TemplateListViewModel(services.templates(), services.scheduler());
    sections.templateList = [templates] {
        return new TemplateListView(*templates, Alerts::shared());
    };
    sections.templateDetail = [this, templates] {
        return new TemplateDetailView(*templates, m_services->notifications(), Alerts::shared());
    };
    sections.meetingNotesList = [this] {
        return new MeetingNotesListView(m_services->meetingNotes());
    };
    sections.meetingNoteDetail = [this]() -> QWidget* {
        AppServices& services = *m_services;
        const auto chatPanel = [this](NoteChatViewModel& model, QWidget* parent) -> QWidget* {
            auto* panel =
                new NoteChatPanel(m_services->windows().chatUiContext(), &m_services->windows(), parent);
            const auto show = [panel, &model] {
                panel->setChat(model.chat(), std::nullopt);
            };
            QObject::connect(&model, &NoteChatViewModel::chatChanged, panel, show);
            show();
            return panel;
        };
        return new MeetingNoteDetailView(
            {services.meetingNotes(), services.templates(), &services.localChats(), services.defaults(),
             services.scheduler(), &services.folders(), &services.chatCreation(), chatPanel, [&services] {
                 return services.llmManager().listDownloadedModelsOnceStarted();
             }});
    };
    sections.chatView = [this](const ChatPtr& chat) -> QWidget* {
        return new ChatView(chat, m_services->windows().chatUiContext());
    };
    sections.signIn = [this] {
        return new SignInView(m_auth, m_services->urlOpener());
    };
    sections.settingsSheet = [this](const std::optional<QString>& tab) -> QWidget* {
        return new SettingsView(tab.value_or(QString()), m_auth, &m_services->folders(), &audioManager());
    };
    sections.settingsList = [this](ContentController& controller) -> QWidget* {
        return new SettingsListView(controller, &m_services->permissions());
    };
    sections.settingsDetail = [this](const QVariant& value) -> QWidget* {
        AppServices& services = *m_services;
        const SettingsItem item =
            value.canConvert<SettingsItem>() ? value.value<SettingsItem>() : SettingsItem::overview();
        return new SettingsDetailView(
            item,
            SettingsPageServices{m_auth, services.defaults(), services.notifications(), services.hotkeys(),
                                 services.localModels(), services.whisper(), services.speedMetrics(),
                                 [&permissions = services.permissions()](QWidget* parent) {
                                     return new AppSetupView(permissions, parent);
                                 },
                                 [&opener = services.urlOpener()](QWidget* parent) {
                                     return new SupportView(opener, Pasteboard::shared(), parent);
                                 }});
    };
    auto* view = new ContentView(deps, std::move(sections));
    templates->setParent(view);
    return view;
}
