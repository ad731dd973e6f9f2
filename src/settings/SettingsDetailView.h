#pragma once

#include "settings/SettingsItem.h"

#include <QWidget>

#include <functional>

class AuthenticationManager;
class HotkeyManager;
class LocalModelService;
class NotificationCenter;
class SpeedMetricsManager;
class UserDefaults;
class WhisperManager;

// What the settings pages work on. The app settings and support pages belong to other parts of the
// application; their hosts hand in a factory for each.
struct SettingsPageServices
{
    AuthenticationManager& auth;
    UserDefaults& defaults;
    NotificationCenter& notifications;
    HotkeyManager& hotkeys;
    LocalModelService& localModels;
    WhisperManager& whisper;
    SpeedMetricsManager& speedMetrics;
    std::function<QWidget*(QWidget* parent)> appSetupPage;
    std::function<QWidget*(QWidget* parent)> supportPage;
};

// The detail pane of the settings section: the page of one settings item, in a scroll area.
class SettingsDetailView : public QWidget
{
    Q_OBJECT

public:
    SettingsDetailView(const SettingsItem& item, const SettingsPageServices& services,
                       QWidget* parent = nullptr);

    const SettingsItem& item() const { return m_item; }
    // The page that was built for the item (never null).
    QWidget* page() const { return m_page; }

    static QWidget* makePage(const SettingsItem& item, const SettingsPageServices& services, QWidget* parent);

private:
    SettingsItem m_item;
    QWidget* m_page = nullptr;
};
