/*
 * Runs the tray item and its menu, and turns clicks into signals or calls on the authentication
 * manager. setupStatusBarItem makes the item once, then has setupMenu build the menu, attach it
 * and subscribe to the notifications that keep it current. Sign-in and sign-out notifications lead
 * to updateMenuItems, which reads the state afresh from the manager. Requests for the main window
 * and its settings leave as signals, while the sign-in page is opened here as a window of its own.
 */
#include "app/StatusBarController.h"

#include "account/AuthenticationManager.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"
#include "settings/SignInView.h"
#include "web_auth/UrlOpener.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

StatusBarController::StatusBarController(AuthenticationManager& authManager, UrlOpener& urlOpener,
                                         QObject* parent)
    : QObject(parent)
    , m_authManager(authManager)
    , m_urlOpener(urlOpener)
{}

StatusBarController::~StatusBarController()
{
    // The menu has no parent, and a tray icon does not take ownership of its context menu, so it
    // is freed here.
    delete m_menu;
}

static void initAppResources()
{
    // Resources of a static library must be pulled in by name.
    Q_INIT_RESOURCE(app);
}

void StatusBarController::setupStatusBarItem()
{
    // Must come before the icon below is loaded from the resource path.
    initAppResources();
    // A repeated call keeps the existing item, so its activation is connected only once; the menu
    // is rebuilt each time.
    if (!m_statusItem) {
        m_statusItem = new QSystemTrayIcon(this);
        QIcon icon(QStringLiteral(":/app/StatusBarIcon.svg"));
        icon.setIsMask(true); // a symbolic icon the desktop may tint
        m_statusItem->setIcon(icon);
        m_statusItem->setToolTip(QStringLiteral("Talvo"));
        connect(m_statusItem, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // A left click, a double click or the host's own activation; the right click opens the
                    // menu.
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                        Q_EMIT mainWindowRequested();
                });
    }
    setupMenu();
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (trayAvailable)
        m_statusItem->show();
    // With a tray item, closing the window leaves dictation running; without one, closing it quits.
    QApplication::setQuitOnLastWindowClosed(!trayAvailable);
}

void StatusBarController::setupMenu()
{
    delete m_menu;
    m_menu = new QMenu;
    m_openItem = m_menu->addAction(tr("Open Talvo"), this, [this] { Q_EMIT mainWindowRequested(); });
    m_signInItem = m_menu->addAction(tr("Sign In"), this, [this] { signIn(); });
    m_settingsItem = m_menu->addAction(tr("Settings..."), this, [this] { openSettings(); });
    m_settingsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_menu->addSeparator();
    m_logOutItem = m_menu->addAction(tr("Sign Out"), this, [this] { logOut(); });
    m_quitItem = m_menu->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    m_quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The menu can also be built without a tray item; it is then reachable only through menu().
    if (m_statusItem)
        m_statusItem->setContextMenu(m_menu);
    updateMenuItems();

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Drops the observers of an earlier setup, which would otherwise each be registered twice and
    // handle a notification twice.
    center.removeObservers(this);
    const auto refresh = [this](const Notification&) {
        Scheduler::shared().after(0, this, [this] { updateMenuItems(); });
    };
    center.observe(QStringLiteral("authenticationCompleted"), this, refresh);
    center.observe(QStringLiteral("userDidLogout"), this, refresh);
    // The main window's content switches to its settings on the same notification; here it comes to the
    // front.
    center.observe(QStringLiteral("openSettingsTab"), this, [this](const Notification&) {
        Scheduler::shared().after(0, this, [this] { Q_EMIT mainWindowRequested(); });
    });
}

void StatusBarController::updateMenuItems()
{
    // Before setupMenu has run the action pointers are null too, so this check covers them all.
    if (!m_menu)
        return;
    const bool signedIn = m_authManager.isAuthenticated();
    m_signInItem->setVisible(!signedIn);
    m_settingsItem->setVisible(signedIn);
    m_logOutItem->setVisible(signedIn);
}

void StatusBarController::signIn()
{
    QPointer<StatusBarController> self(this);
    Scheduler::shared().after(0, this, [self] {
        if (!self)
            return;
        auto* page = new SignInView(self->m_authManager, self->m_urlOpener);
        self->show(page, tr("Sign In"));
    });
}

void StatusBarController::openSettings()
{
    Q_EMIT settingsRequested();
}

void StatusBarController::show(QWidget* window, const QString& title)
{
    // The page is made without a parent and no pointer to it is kept here, so closing the window
    // is what frees it. A receiver of windowOpened must expect its pointer to dangle after that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->adjustSize();
    window->show();
    window->raise();
    window->activateWindow();
    Q_EMIT windowOpened(window);
}

void StatusBarController::logOut()
{
    // The menu is not touched here: it changes when "userDidLogout" arrives.
    m_authManager.signOut();
}
