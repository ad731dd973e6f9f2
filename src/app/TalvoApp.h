#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include "Error.h"

#include <memory>

#include "app/AppServices.h"
#include "main_window/MainWindowController.h"

class AppDelegate;
class AudioManager;
class AuthenticationManager;
class GlobalHotkeyManager;
class InitializationLoadingView;
class MainWindow;
class QWidget;
class NotesSectionSelection;
class SingleInstance;
class MeetingNoteSelection;
class StatusBarController;

// The application: builds the services object, the delegate, the tray item and the main window, and switches
// the main window between the loading screen, the first-run guide, the sign-in page and the content once the
// dictation stack is ready.
class TalvoApp : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)

public:
    using Page = MainWindowController::Page;

    using Options = AppServices::Options;

    explicit TalvoApp(Options options, QObject* parent = nullptr);
    ~TalvoApp() override;

    // Shows the main window; the first showing starts the readiness wait.
    void showMainWindow();
    // The main window, on its settings section.
    void showSettings();
    void handleIncomingURLs(const QList<QUrl>& urls);
    // Receives addresses from later starts of the program.
    void listenTo(SingleInstance& instance);

    bool isInitialized() const { return m_isInitialized; }
    // Whether the delegate's launch (updater, model server, token timer, panels) has run: after the first
    // paint.
    bool hasFinishedLaunching() const { return m_delegateLaunched; }
    Page currentPage() const { return m_pages->currentPage(); }
    MainWindow* mainWindow() const { return m_window.get(); }
    AppDelegate& delegate() const { return *m_delegate; }
    StatusBarController& statusBarController() const { return *m_statusBar; }
    AudioManager& audioManager() const;
    AppServices& services() const { return *m_services; }

    static constexpr double readinessPoll = 0.1;
    static constexpr int readinessPolls = 50;
    static constexpr double eventTapCheckDelay = 3.0;
    // What waits for the first paint starts after this long even when no paint comes.
    static constexpr double firstPaintWait = 1.0;

Q_SIGNALS:
    void isInitializedChanged(bool initialized);
    void pageChanged(MainWindowController::Page page);

private:
    void updateWindowContent();
    QWidget* buildContentView();
    QWidget* buildPage(Page page);
    void restoreFrameKeptForUpdate();
    void onMainWindowAppear();
    void onPagePainted();
    void launchDelegate();
    void waitForReadiness();
    void waitForCoordinator(int polls);
    void setInitialized();
    void checkEventTap();
    void checkMicrophonePermission();
    void reportHotkeyProblem();
    void reportSettingsProblem();
    void reportSettingsNotSaved();
    void reportChatNotSaved(const Error& error);

    std::unique_ptr<AppServices> m_services;
    // The main window's content view points at it, so it outlives the window.
    std::unique_ptr<NotesSectionSelection> m_notesSelection;
    AuthenticationManager& m_auth;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<StatusBarController> m_statusBar;
    std::unique_ptr<MeetingNoteSelection> m_meetingSelection;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MainWindowController> m_pages;
    // The context of the calls queued for later (a first paint reported, the scheduler's delays): it goes
    // first at teardown and takes them with it, so none runs while the services go down.
    std::unique_ptr<QObject> m_laterCalls = std::make_unique<QObject>();
    bool m_isInitialized = false;
    bool m_loadingScreenMade = false;
    bool m_launched = false;
    bool m_delegateLaunched = false;
    bool m_microphoneCheckDue = false;
    bool m_hotkeyProblemShown = false;
    bool m_settingsDamageShown = false;
    bool m_settingsNotSavedShown = false;
    QSet<QString> m_chatSaveCausesShown;
};
