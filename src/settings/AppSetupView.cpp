/*
 * Builds a settings page of three sections and keeps it in line with the stored state. The
 * permission rows are rebuilt from three cached flags, which are updated by refresh(), by a signal
 * of the permission manager and by the answers to requests. The feature switches write straight to
 * FeatureFlags. The launch switch stores the preference and then registers or unregisters the
 * login item; if that fails, a deferred step restores preference and switch and shows a warning.
 */
#include "settings/AppSetupView.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/SpeechReadiness.h"
#include "log/Log.h"
#include "login_item/LoginItem.h"
#include "main_window/StatusActionRow.h"
#include "main_window/StatusRow.h"
#include "permissions/PermissionManager.h"
#include "scheduler/Scheduler.h"
#include "settings/FeatureFlags.h"
#include "settings/SettingsStyle.h"
#include "settings/ToggleRow.h"
#include "ui/Alerts.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/PaletteFollower.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

TALVO_LOGGING_CATEGORY(lcAppSetup, "AppSetupView")

namespace {

// Builds a block with icon, heading and description, and hands back through `rows` the empty
// layout for the caller to fill. The earlier value of `rows` is overwritten, and the widgets
// belong to their Qt parents.
QWidget* section(QWidget* parent, const QString& symbol, const QString& title, const QString& description,
                 QVBoxLayout*& rows)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel(box);
    // The drawing sits in a callback because a pixmap has its colour baked in: another palette
    // needs another pixmap.
    PaletteFollower::follow(icon, [icon, symbol] {
        icon->setPixmap(
            Icons::pixmap(symbol, QSize(16, 16), Theme::primaryText(), icon->devicePixelRatioF()));
    });
    auto* heading = new QLabel(title, box);
    heading->setFont(Fonts::system(13, QFont::DemiBold));
    header->addWidget(icon);
    header->addWidget(heading);
    header->addStretch(1);
    layout->addLayout(header);
    auto* text = new QLabel(description, box);
    text->setWordWrap(true);
    text->setFont(Fonts::system(11));
    SettingsStyle::setTextColour(text, &Theme::secondaryText);
    layout->addWidget(text);
    auto* rowBox = new QWidget(box);
    rows = new QVBoxLayout(rowBox);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(12);
    layout->addWidget(rowBox);
    return box;
}

} // namespace

AppSetupView::AppSetupView(PermissionManager& permissions, QWidget* parent,
                           std::unique_ptr<LoginItem> loginItem)
    : QWidget(parent)
    , m_permissions(permissions)
    , m_loginItem(loginItem ? std::move(loginItem)
                            : std::make_unique<LoginItem>(QCoreApplication::applicationFilePath()))
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(8, 8, 8, 8);
    page->setSpacing(24);

    // Sets m_permissionRows, which rebuildPermissionRows() uses without a check, so this must come
    // before the call near the end.
    page->addWidget(
        section(this, QStringLiteral("lock.shield"), tr("Permission Configuration"),
                tr("Talvo needs microphone, accessibility, and speech detection permissions to function "
                   "properly."),
                m_permissionRows));

    QVBoxLayout* featureRows = nullptr;
    page->addWidget(section(this, QStringLiteral("puzzlepiece"), tr("Feature Configuration"),
                            tr("Enable or disable specific features of the application."), featureRows));
    m_chatRow = new ToggleRow(QStringLiteral("bubble.left.and.bubble.right"), tr("Chat Feature"),
                              FeatureFlags::isChatEnabled(), this);
    featureRows->addWidget(m_chatRow);
    connect(m_chatRow, &ToggleRow::toggled, this, [](bool on) { FeatureFlags::setChatEnabled(on); });
    m_notesRow =
        new ToggleRow(QStringLiteral("note.text"), tr("Notes Feature"), FeatureFlags::isNotesEnabled(), this);
    featureRows->addWidget(m_notesRow);
    connect(m_notesRow, &ToggleRow::toggled, this, [](bool on) { FeatureFlags::setNotesEnabled(on); });

    QVBoxLayout* startupRows = nullptr;
    page->addWidget(section(this, QStringLiteral("power"), tr("Startup Configuration"),
                            tr("Configure how Talvo behaves when your computer starts up."), startupRows));
    m_launchRow = new ToggleRow(QStringLiteral("arrow.right.circle"), tr("Launch at Login"),
                                UserDefaults::shared().get(DefaultsKeys::launchAtLogin), this);
    startupRows->addWidget(m_launchRow);
    // Only the switch a person moved registers: the general settings page has a switch of its own, and two
    // pages registering for one flip would show two alerts, and undo each other on a refusal.
    connect(m_launchRow, &ToggleRow::toggled, this, [this](bool on) {
        // If the write is reported back through the connection below, that one only sets the
        // switch to the value it already shows.
        UserDefaults::shared().set(DefaultsKeys::launchAtLogin, on);
        onLaunchAtLoginChanged(on);
    });
    // The switch shows the stored preference, which other pages may change too.
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::launchAtLogin.key)
            m_launchRow->setOn(UserDefaults::shared().get(DefaultsKeys::launchAtLogin));
    });
    page->addStretch(1);
    // Nothing has been checked yet, so these first rows show all three permissions as missing
    // until showEvent() runs the checks.
    rebuildPermissionRows();

    // Accessibility is the one permission followed by a signal here; the other two flags change
    // only through refresh() and the request buttons.
    connect(&m_permissions, &PermissionManager::accessibilityPermissionChanged, this, [this](bool trusted) {
        m_accessibility = trusted;
        rebuildPermissionRows();
    });
}

AppSetupView::~AppSetupView() = default;

void AppSetupView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void AppSetupView::refresh()
{
    // An answer may arrive after the page is gone, so the callbacks hold a guarded pointer instead
    // of `this`.
    QPointer<AppSetupView> self(this);
    m_permissions.checkMicrophonePermission([self](bool granted) {
        if (self) {
            self->m_microphone = granted;
            self->rebuildPermissionRows();
        }
    });
    m_accessibility = m_permissions.checkAccessibilityPermission();
    m_permissions.checkSpeechRecognitionPermission([self](bool granted) {
        if (self) {
            self->m_speech = granted;
            self->rebuildPermissionRows();
        }
    });
    m_chatRow->setOn(FeatureFlags::isChatEnabled());
    m_notesRow->setOn(FeatureFlags::isNotesEnabled());
    // Shows the accessibility result, which came as a return value. The microphone and speech rows
    // may still show earlier values until their callbacks rebuild again.
    rebuildPermissionRows();
}

void AppSetupView::rebuildPermissionRows()
{
    // A layout item does not own its widget, so deleting the item alone would leave the old row on
    // the page. The widget is deleted at once, not with deleteLater().
    while (QLayoutItem* item = m_permissionRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    struct Row
    {
        QString title;
        bool granted;
        // A pointer to the member, so one button handler can store the answer in the flag of
        // whichever row it serves.
        bool AppSetupView::*field;
        void (PermissionManager::*request)(PermissionManager::Completion);
    };
    // `granted` is a copy taken now; a flag that changes later shows only after another rebuild.
    const Row rows[] = {
        {tr("Mic Permission"), m_microphone, &AppSetupView::m_microphone,
         &PermissionManager::requestMicrophonePermission},
        {tr("Accessibility Permission"), m_accessibility, &AppSetupView::m_accessibility,
         &PermissionManager::requestAccessibilityPermission},
        {tr("Speech Detection"), m_speech, &AppSetupView::m_speech,
         &PermissionManager::requestSpeechRecognitionPermission},
    };
    bool first = true;
    for (const Row& row : rows) {
        // The divider goes before each row but the first, so none trails the last one, and the
        // early `continue`s below cannot skip it.
        if (!first)
            m_permissionRows->addWidget(Divider::horizontal(this));
        first = false;
        // Speech detection alone does not make dictation work: the speech model and a recogniser must be
        // there too, or the page says which is missing.
        if (row.granted && row.field == &AppSetupView::m_speech) {
            const SpeechReadiness::Problem problem = SpeechReadiness::installed();
            if (problem != SpeechReadiness::Problem::none) {
                // Shown as not fulfilled but without a button: the permission is already granted,
                // so there is nothing left to ask for.
                m_permissionRows->addWidget(new StatusRow(row.title, false, this));
                QLabel* why = new QLabel(SpeechReadiness::text(problem), this);
                why->setObjectName(QStringLiteral("speechReadiness"));
                why->setWordWrap(true);
                // Plain text keeps characters such as < in the message from being read as markup.
                why->setTextFormat(Qt::PlainText);
                why->setTextInteractionFlags(Qt::TextSelectableByMouse);
                why->setFont(Fonts::system(10));
                SettingsStyle::setTextColour(why, &Theme::secondaryText);
                m_permissionRows->addWidget(why);
                continue;
            }
        }
        if (row.granted) {
            m_permissionRows->addWidget(new StatusRow(row.title, true, this));
            continue;
        }
        // Copied out because the button's handler outlives `row`, which refers to the local array.
        const auto field = row.field;
        const auto request = row.request;
        QPointer<AppSetupView> self(this);
        // A bare pointer: the manager has to outlive the page, as the m_permissions reference
        // already demands.
        PermissionManager* permissions = &m_permissions;
        m_permissionRows->addWidget(
            new StatusActionRow(row.title, tr("Give Access"), [self, permissions, field, request] {
                (permissions->*request)([self, field](bool granted) {
                    if (!self)
                        return;
                    // Stored at once, so a rebuild that something else triggers before the
                    // deferred one already shows the answer.
                    self->*field = granted;
                    // Rebuilding removes the row whose button is running this; do it on a later turn.
                    Scheduler::shared().after(0, self, [self] { self->rebuildPermissionRows(); });
                });
            }));
    }
}

void AppSetupView::onLaunchAtLoginChanged(bool on)
{
    // A toggled signal raised while the old setting is being restored ends here and does not reach
    // the login item.
    if (m_revertingLaunchAtLogin)
        return;
    setLaunchAtLogin(on);
}

void AppSetupView::setLaunchAtLogin(bool on)
{
    // Tests true on success; otherwise it carries the error whose message is logged below.
    const auto result = on ? m_loginItem->registerItem() : m_loginItem->unregisterItem();
    if (result) {
        Log::console(lcAppSetup(), on ? QStringLiteral("Launch at Login enabled")
                                      : QStringLiteral("Launch at Login disabled"));
        return;
    }
    Log::console(lcAppSetup(), QStringLiteral("Failed to ") +
                                   (on ? QStringLiteral("enable") : QStringLiteral("disable")) +
                                   QStringLiteral(" launch at login: ") + result.error().message);
    QPointer<AppSetupView> self(this);
    // The usual caller is the switch's own toggled signal, so the switch is set back only once
    // that signal has been delivered.
    Scheduler::shared().after(0, this, [self, on] {
        if (!self)
            return;
        // Putting the preference back is not a new request: it must not register or unregister again.
        self->m_revertingLaunchAtLogin = true;
        // `!on` is the setting before the request: a failed switch-on stores false, a failed
        // switch-off stores true.
        UserDefaults::shared().set(DefaultsKeys::launchAtLogin, !on);
        self->m_launchRow->setOn(!on);
        self->m_revertingLaunchAtLogin = false;
        // Comes after the flag is cleared, so a flip made while the alert is open counts as a new
        // request.
        Alerts::shared().warning(
            self, tr("Unable to Change Launch Settings"),
            tr("Could not modify launch at login preference. Please check your system settings."));
    });
}
