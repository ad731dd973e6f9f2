#pragma once

#include "scheduler/Scheduler.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class NotificationCenter;
class TextInputPanel;

// Opens and closes the text-input panel for the hotkeys: answers "showTextInputHUD",
// "showSelectedTextOverlay", "dismissTextInputHUD" and "dismissSelectedTextOverlay", and reports every
// dismissal (and every show that showed nothing) back with exactly one "textInputHUDDidHide", so the hotkeys
// never wait for a panel that is not there.
class TextInputPanelRouter : public QObject
{
    Q_OBJECT

public:
    using PanelFactory = std::function<std::unique_ptr<TextInputPanel>()>;

    static constexpr double kPrimaryFailsafeSeconds = 0.4;
    static constexpr double kFinalFailsafeSeconds = 0.8;
    static constexpr double kVisibilityCheckSeconds = 0.2;

    TextInputPanelRouter(NotificationCenter& notifications, Scheduler& scheduler, PanelFactory factory,
                         QObject* parent = nullptr);
    ~TextInputPanelRouter() override;

    TextInputPanel* panel() const { return m_panel.get(); }

    void handleShowTextInputHUD(const QVariantMap& userInfo);
    void handleShowSelectedTextOverlay(const QVariantMap& userInfo);
    void handleDismissTextInputHUD();
    void handleDismissSelectedTextOverlay();

private:
    void reportHidden();
    void retire(std::unique_ptr<TextInputPanel> panel);

    NotificationCenter& m_notifications;
    Scheduler& m_scheduler;
    PanelFactory m_factory;
    std::unique_ptr<TextInputPanel> m_panel;
    // Replaced panels, kept until their fade-out has ended.
    std::vector<std::unique_ptr<TextInputPanel>> m_retiring;
};
