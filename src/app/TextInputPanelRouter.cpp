/*
 * Turns four hotkey notifications into showing or hiding one text-input panel, which the supplied
 * factory builds on demand. A plain show reuses the current panel, while a show with selected text
 * fades the old one out and starts with a fresh one. A dismissal hides the panel but keeps it in
 * m_panel for the next plain show. A refused show and a text-input dismissal both end in
 * textInputHUDDidHide, and timers post it when the hide animation is slow to report back.
 */
#include "app/TextInputPanelRouter.h"

#include "hud/TextInputPanel.h"
#include "input/HotkeyNotifications.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"

#include <QPointer>

TALVO_LOGGING_CATEGORY(lcPanelRouting, "AppDelegate")

namespace {

void say(const QString& line)
{
    Log::console(lcPanelRouting(), line);
}

// The recording coordinator must come with every show; it is not used beyond this check.
bool hasAudioManager(const QVariantMap& userInfo)
{
    // A missing key yields an invalid QVariant, which fails canConvert; a key that holds a null
    // pointer passes that test and is caught by the second one.
    const QVariant value = userInfo.value(HotkeyNotifications::audioManagerKey());
    return value.canConvert<QObject*>() && value.value<QObject*>() != nullptr;
}

} // namespace

TextInputPanelRouter::TextInputPanelRouter(NotificationCenter& notifications, Scheduler& scheduler,
                                           PanelFactory factory, QObject* parent)
    : QObject(parent)
    , m_notifications(notifications)
    , m_scheduler(scheduler)
    , m_factory(std::move(factory))
{
    m_notifications.observe(HotkeyNotifications::showTextInputHUD(), this,
                            [this](const Notification& n) { handleShowTextInputHUD(n.userInfo); });
    m_notifications.observe(HotkeyNotifications::showSelectedTextOverlay(), this,
                            [this](const Notification& n) { handleShowSelectedTextOverlay(n.userInfo); });
    m_notifications.observe(HotkeyNotifications::dismissTextInputHUD(), this,
                            [this](const Notification&) { handleDismissTextInputHUD(); });
    m_notifications.observe(HotkeyNotifications::dismissSelectedTextOverlay(), this,
                            [this](const Notification&) { handleDismissSelectedTextOverlay(); });
}

TextInputPanelRouter::~TextInputPanelRouter() = default;

void TextInputPanelRouter::reportHidden()
{
    m_notifications.post(HotkeyNotifications::textInputHUDDidHide());
}

void TextInputPanelRouter::handleShowTextInputHUD(const QVariantMap& userInfo)
{
    say(QStringLiteral("📱 AppDelegate: handleShowTextInputHUD called"));
    if (!hasAudioManager(userInfo)) {
        say(QStringLiteral("❌ AppDelegate: Missing required userInfo in showTextInputHUD notification"));
        // No panel is shown: the hotkeys must not wait for one.
        reportHidden();
        return;
    }
    const QVariant selected = userInfo.value(HotkeyNotifications::selectedTextKey());
    // A missing, non-string or empty selection gives empty text, which does not refuse the show:
    // the panel then opens without a setSelectedText call.
    const QString text = selected.typeId() == QMetaType::QString ? selected.toString() : QString();
    if (m_panel) {
        say(QStringLiteral("📱 AppDelegate: Using existing TextInputHUDController"));
    } else {
        say(QStringLiteral("📱 AppDelegate: Creating new TextInputHUDController"));
        m_panel = m_factory();
    }
    if (!text.isEmpty()) {
        say(QStringLiteral("📱 AppDelegate: Setting selected text in TextInputHUDController"));
        m_panel->setSelectedText(text);
    }
    m_panel->showAnimated();
}

void TextInputPanelRouter::handleShowSelectedTextOverlay(const QVariantMap& userInfo)
{
    say(QStringLiteral("📱 AppDelegate: handleShowSelectedTextOverlay called"));
    const QVariant selected = userInfo.value(HotkeyNotifications::selectedTextKey());
    // Unlike in handleShowTextInputHUD, the selected text is required here. Only its type is
    // tested, so an empty string still passes.
    if (selected.typeId() != QMetaType::QString || !hasAudioManager(userInfo)) {
        say(QStringLiteral(
            "❌ AppDelegate: Missing required userInfo in showSelectedTextOverlay notification"));
        say(QStringLiteral("   userInfo keys: [") + userInfo.keys().join(QStringLiteral(", ")) +
            QStringLiteral("]"));
        reportHidden();
        return;
    }
    const QString text = selected.toString();
    // Text selected in another application may be a password: only its length is logged.
    say(QStringLiteral("📱 AppDelegate: Selected text: %1 characters").arg(text.size()));
    if (m_panel) {
        say(QStringLiteral("📱 AppDelegate: Hiding existing TextInputHUDController to clear state"));
        // The move leaves m_panel null and hands the old panel to m_retiring, so its fade-out can
        // go on while the new panel takes its place.
        retire(std::move(m_panel));
    }
    say(QStringLiteral("📱 AppDelegate: Creating new TextInputHUDController"));
    m_panel = m_factory();
    m_panel->setSelectedText(text);
    m_panel->showAnimated();
}

void TextInputPanelRouter::retire(std::unique_ptr<TextInputPanel> panel)
{
    // The raw pointer stays valid after the move and later picks out this panel, as several may be
    // fading out at once. The panel is stored before hideAnimated starts, so it has an owner for
    // as long as the animation needs it.
    TextInputPanel* old = panel.get();
    m_retiring.push_back(std::move(panel));
    old->hideAnimated([this, old] {
        // Released on a later turn, never from inside its own completion.
        m_scheduler.after(0, this, [this, old] {
            std::erase_if(m_retiring, [old](const auto& p) { return p.get() == old; });
        });
    });
}

void TextInputPanelRouter::handleDismissSelectedTextOverlay()
{
    say(QStringLiteral("📱 AppDelegate: handleDismissSelectedTextOverlay called"));
    if (m_panel)
        m_panel->hideAnimated();
}

void TextInputPanelRouter::handleDismissTextInputHUD()
{
    say(QStringLiteral("📱 AppDelegate: handleDismissTextInputHUD called"));
    if (!m_panel) {
        say(QStringLiteral(
            "📱 AppDelegate: No text input HUD controller found, posting notification directly"));
        reportHidden();
        return;
    }
    // One report per dismissal, from whichever comes first: the panel's own completion or a failsafe.
    auto posted = std::make_shared<bool>(false);
    // Both timers and the panel's completion share the flag. If the animation never reports, the
    // primary timer posts at 0.4 s, and the final one at 0.8 s finds the flag set and does
    // nothing.
    auto failsafe = [this, posted](const QString& line) {
        if (*posted)
            return;
        say(line);
        *posted = true;
        reportHidden();
    };
    const Scheduler::TimerId primary = m_scheduler.after(kPrimaryFailsafeSeconds, this, [failsafe] {
        failsafe(
            QStringLiteral("📱 AppDelegate: Primary failsafe timer triggered for text input HUD dismissal"));
    });
    const Scheduler::TimerId last = m_scheduler.after(kFinalFailsafeSeconds, this, [failsafe] {
        failsafe(
            QStringLiteral("📱 AppDelegate: EXTREME failsafe timer triggered for text input HUD dismissal"));
    });
    // The panel holds the completion, so it checks that the router still exists before it touches
    // any member.
    QPointer<TextInputPanelRouter> guard(this);
    m_panel->hideAnimated([guard, posted, primary, last] {
        if (!guard)
            return;
        // A completion at 0.2 s cancels both timers and posts the report itself; one at 0.5 s
        // comes after the primary timer's report, cancels the final timer and returns.
        guard->m_scheduler.cancel(primary);
        guard->m_scheduler.cancel(last);
        if (*posted)
            return;
        say(QStringLiteral("📱 AppDelegate: Text input HUD fully hidden, posting notification"));
        *posted = true;
        guard->reportHidden();
        // This check only logs. If a new show has made the panel visible again within the 0.2 s,
        // the line is left out.
        guard->m_scheduler.after(kVisibilityCheckSeconds, guard, [guard] {
            if (!guard->m_panel || !guard->m_panel->isWindowVisible())
                say(QStringLiteral("📱 AppDelegate: Confirmed HUD is fully hidden"));
        });
    });
}
