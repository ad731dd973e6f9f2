#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

#include "app/AppServices.h"

class AppDelegate;
class AudioManager;
class AuthenticationManager;
class GlobalHotkeyManager;
class InitializationLoadingView;
class MainWindow;
class SingleInstance;
class StatusBarController;

// The application: builds the services object, the delegate, the tray item and the main window, and switches
// the main window between the loading screen, the first-run guide, the sign-in page and the content once the
// dictation stack is ready.
class TalvoApp : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)

public:
    enum class Page
    {
        Loading,
        Onboarding,
        SignIn,
        Content
    };
    Q_ENUM(Page)

    using Options = AppServices::Options;

    explicit TalvoApp(Options options, QObject* parent = nullptr);
    ~TalvoApp() override;

    // Shows the main window; the first showing starts the readiness wait.
    void showMainWindow();
    void handleIncomingURLs(const QList<QUrl>& urls);
    // Receives addresses from later starts of the program.
    void listenTo(SingleInstance& instance);

    bool isInitialized() const { return m_isInitialized; }
    Page currentPage() const { return m_page; }
    MainWindow* mainWindow() const { return m_window.get(); }
    AppDelegate& delegate() const { return *m_delegate; }
    StatusBarController& statusBarController() const { return *m_statusBar; }
    AudioManager& audioManager() const;
    AppServices& services() const { return *m_services; }

    static constexpr double readinessPoll = 0.1;
    static constexpr int readinessPolls = 50;
    static constexpr double eventTapCheckDelay = 3.0;

Q_SIGNALS:
    void isInitializedChanged(bool initialized);
    void pageChanged(TalvoApp::Page page);

private:
    void updateWindowContent();
    void onMainWindowAppear();
    void waitForReadiness();
    void waitForCoordinator(int polls);
    void setInitialized();
    void checkEventTap();
    void checkMicrophonePermission();
    void reportHotkeyProblem();

    std::unique_ptr<AppServices> m_services;
    AuthenticationManager& m_auth;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<StatusBarController> m_statusBar;
    std::unique_ptr<MainWindow> m_window;
    bool m_isInitialized = false;
    bool m_launched = false;
    Page m_page = Page::Loading;
    bool m_pageShownOnce = false;
    bool m_hotkeyProblemShown = false;
};
