/*
 * Shows the general settings while someone is signed in and a single line otherwise, as two pages
 * of one stacked layout. The constructor builds both pages, and refresh() picks one from the
 * manager's state, at the end of construction and again on each account signal. Launch At Login
 * runs from the switch to the stored preference and then to the LoginItem; if that refuses,
 * preference and switch are put back under the guard of m_revertingLaunchAtLogin and an alert
 * opens.
 */
#include "settings/SettingsView.h"

#include "BuildNumber.h"

#include "account/AuthenticationManager.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "login_item/LoginItem.h"
#include "notifications/NotificationCenter.h"
#include "settings/AppSetupView.h"
#include "settings/SettingsHeaderBar.h"
#include "settings/SettingsRow.h"
#include "settings/SettingsStyle.h"
#include "settings/ToggleRow.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

using SettingsStyle::TextStyle;

TALVO_LOGGING_CATEGORY(lcSettingsView, "SettingsView")

namespace {

// A section: its title over a framed box of rows.
QGroupBox* section(QVBoxLayout* page, const QString& title, QWidget* parent)
{
    // The column has no parent until addLayout() below hands it to the page. The box is returned
    // so that the caller can add rows through its layout.
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(SettingsStyle::label(title, TextStyle::headline, parent));
    auto* box = new QGroupBox(parent);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(0);
    column->addWidget(box);
    page->addLayout(column);
    return box;
}

} // namespace

SettingsView::SettingsView(AuthenticationManager& authManager, UserDefaults& defaults,
                           NotificationCenter& notifications, std::unique_ptr<LoginItem> loginItem,
                           QWidget* parent)
    : QWidget(parent)
    , m_auth(authManager)
    , m_defaults(defaults)
    , m_notifications(notifications)
    , m_loginItem(loginItem ? std::move(loginItem)
                            : std::make_unique<LoginItem>(QCoreApplication::applicationFilePath()))
{
    m_stack = new QStackedLayout(this);

    m_signedIn = new QWidget(this);
    m_signedIn->setFixedSize(550, 700);
    auto* column = new QVBoxLayout(m_signedIn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SettingsHeaderBar(tr("Settings"), m_signedIn));
    column->addWidget(Divider::horizontal(m_signedIn));
    auto* scroll = new QScrollArea(m_signedIn);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the scroll area, so rows stretch with it.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(20);

    QGroupBox* account = section(page, tr("Account"), content);
    m_emailRow =
        new SettingsRow(QStringLiteral("envelope"), QStringLiteral("Email"), QString(), false, {}, account);
    account->layout()->addWidget(m_emailRow);

    QGroupBox* app = section(page, tr("App"), content);
    m_launchRow = new ToggleRow(QStringLiteral("arrow.right.circle"), QStringLiteral("Launch At Login"),
                                m_defaults.get(DefaultsKeys::launchAtLogin), app);
    app->layout()->addWidget(m_launchRow);
    // The preference is stored before the system is asked, and onLaunchAtLoginChanged() takes it
    // back if the request fails.
    connect(m_launchRow, &ToggleRow::toggled, this, [this](bool on) {
        m_defaults.set(DefaultsKeys::launchAtLogin, on);
        onLaunchAtLoginChanged(on);
    });
    // The same preference has a second switch on the app settings page.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        // The signal reports changes of other preferences too, so the key is checked. The value is
        // read back from the store rather than assumed.
        if (key == DefaultsKeys::launchAtLogin.key)
            m_launchRow->setOn(m_defaults.get(DefaultsKeys::launchAtLogin));
    });

    QGroupBox* about = section(page, tr("About"), content);
    m_versionRow =
        new SettingsRow(QStringLiteral("app.badge"), QStringLiteral("Talvo"),
                        versionText(QCoreApplication::applicationVersion(), buildNumber()), false, {}, about);
    about->layout()->addWidget(m_versionRow);
    m_logOut = new QPushButton(tr("Sign Out"), content);
    m_logOut->setAccessibleName(tr("Sign Out"));
    m_logOut->setCursor(Qt::PointingHandCursor);
    // Signing out asks nothing, so Return in a field never reaches it as a window's default.
    m_logOut->setAutoDefault(false);
    m_logOut->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; border: none; "
                                           "border-radius: 5px; padding: 5px; }")
                                .arg(Theme::named(Theme::Named::Red, palette()).name()));
    // The notification is posted before signOut() is called, as on the overview page; the switch
    // to the signed-out line follows from the manager's signals.
    connect(m_logOut, &QPushButton::clicked, this, [this] {
        m_notifications.post(AuthenticationManager::userDidLogout);
        m_auth.signOut();
    });
    // The last item of the page is at this point the column of the About section, so the button
    // lands under its box. This has to run before the stretch is added: the last item would then
    // be a spacer, whose layout() is null.
    page->itemAt(page->count() - 1)->layout()->addWidget(m_logOut);
    page->addStretch(1);
    // The scroll area takes ownership of the content, which needs its layout before this call to
    // be shown properly.
    scroll->setWidget(content);
    column->addWidget(scroll);
    m_stack->addWidget(m_signedIn);

    m_signedOut = SettingsStyle::label(tr("Please log in to access settings."), TextStyle::body, this, true);
    m_signedOut->setAlignment(Qt::AlignCenter);
    m_signedOut->setMinimumSize(320, 120);
    m_stack->addWidget(m_signedOut);

    connect(&m_auth, &AuthenticationManager::isAuthenticatedChanged, this, &SettingsView::refresh);
    connect(&m_auth, &AuthenticationManager::currentUserChanged, this, &SettingsView::refresh);
    // Comes last, as refresh() uses the stack, both pages and the e-mail row.
    refresh();
}

// Delegates with the shared preferences, the default notification centre and no login item, so the
// first constructor makes its own. The tab is stored in the body because a delegating constructor
// cannot initialise members itself.
SettingsView::SettingsView(const QString& tab, AuthenticationManager& authManager, FolderManager*,
                           AudioManager*, QWidget* parent)
    : SettingsView(authManager, UserDefaults::shared(), NotificationCenter::defaultCenter(), nullptr, parent)
{
    m_tab = tab;
}

// Defined here, where LoginItem is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
SettingsView::~SettingsView() = default;

QString SettingsView::buildNumber()
{
    return QStringLiteral(TALVO_BUILD_NUMBER);
}

// The two fallbacks are independent: with both parts empty the text is "Unknown (0)".
QString SettingsView::versionText(const QString& version, const QString& build)
{
    return (version.isEmpty() ? QStringLiteral("Unknown") : version) + QStringLiteral(" (") +
           (build.isEmpty() ? QStringLiteral("0") : build) + u')';
}

bool SettingsView::isShowingSignedOutMessage() const
{
    return m_stack->currentWidget() == m_signedOut;
}

void SettingsView::refresh()
{
    const bool signedIn = m_auth.isAuthenticated();
    m_stack->setCurrentWidget(signedIn ? m_signedIn : static_cast<QWidget*>(m_signedOut));
    const auto& user = m_auth.currentUser();
    // The row is updated while signed out as well, so an old address is not waiting on the hidden
    // page.
    m_emailRow->setValue(user ? user->email : tr("Not available"));
    adjustSize();
}

// Asks the system to add or remove the login item and undoes the change when that fails. Example:
// the switch goes on, the preference becomes true, registerItem() fails, and both return to false
// with one alert.
void SettingsView::onLaunchAtLoginChanged(bool on)
{
    // The write-back after a refusal is not a new request: one refusal, one alert.
    if (m_revertingLaunchAtLogin)
        return;
    const auto result = on ? m_loginItem->registerItem() : m_loginItem->unregisterItem();
    if (result) {
        Log::console(lcSettingsView(), on ? QStringLiteral("Launch at Login enabled")
                                          : QStringLiteral("Launch at Login disabled"));
        return;
    }
    Log::console(lcSettingsView(), QStringLiteral("Failed to ") +
                                       (on ? QStringLiteral("enable") : QStringLiteral("disable")) +
                                       QStringLiteral(" launch at login: ") + result.error().message);
    // Writing the preference fires its changed signal, and putting the switch back may report a
    // toggle; the flag makes a nested call return at once. It covers only calls made before the
    // next two lines have finished, so these signals must not be delivered later through the event
    // queue.
    m_revertingLaunchAtLogin = true;
    m_defaults.set(DefaultsKeys::launchAtLogin, !on);
    m_launchRow->setOn(!on);
    m_revertingLaunchAtLogin = false;
    auto* alert = new QMessageBox(QMessageBox::Warning, tr("Unable to Change Launch Settings"),
                                  tr("Unable to Change Launch Settings"), QMessageBox::Ok, this);
    alert->setInformativeText(
        tr("Could not modify launch at login preference. Please check your system settings."));
    alert->setObjectName(QStringLiteral("launchAtLoginAlert"));
    // open() returns at once without waiting for an answer, so the alert has to outlive this
    // function and deletes itself when closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}
