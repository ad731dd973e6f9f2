#include "input/HotkeyManager.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"

#include <algorithm>

TALVO_LOGGING_CATEGORY(lcHotkeyManager, "HotkeyManager")

namespace {

void log(const QString& line)
{
    Log::console(lcHotkeyManager(), line);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

HotkeyManager::HotkeyManager(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    log(QStringLiteral("🚀 Initializing HotkeyManager"));
    loadConfigurations();
}

QList<HotkeyConfiguration> HotkeyManager::defaultConfigurations()
{
    return {
        HotkeyConfiguration::create(HotkeyAction::showSelectedText,
                                    KeyCombo{KeyCodes::none, KeyFlags::fn, {}}),
        HotkeyConfiguration::create(HotkeyAction::transcribe,
                                    KeyCombo{KeyCodes::none, KeyFlags::control | KeyFlags::option, {}}),
    };
}

void HotkeyManager::setHotkeyConfigurations(const QList<HotkeyConfiguration>& configurations)
{
    m_configurations = configurations;
    log(QStringLiteral("📊 Configurations updated: ") + QString::number(m_configurations.size()) +
        QStringLiteral(" items"));
    saveConfigurations();
    // Learning holds the whole keyboard: once the configuration being learned is gone (removed, or replaced
    // by a reset), nothing would ever end it.
    if (m_currentLearningConfig &&
        std::none_of(m_configurations.cbegin(), m_configurations.cend(),
                     [&](const HotkeyConfiguration& c) { return c.id == m_currentLearningConfig->id; }))
        stopLearning();
    Q_EMIT hotkeyConfigurationsChanged();
}

void HotkeyManager::setIsRecordingHotkey(bool on)
{
    if (m_isRecordingHotkey == on)
        return;
    m_isRecordingHotkey = on;
    Q_EMIT isRecordingHotkeyChanged(on);
}

void HotkeyManager::setCurrentLearningConfig(const std::optional<HotkeyConfiguration>& config)
{
    if (m_currentLearningConfig == config)
        return;
    m_currentLearningConfig = config;
    Q_EMIT currentLearningConfigChanged();
}

void HotkeyManager::loadConfigurations()
{
    const int version = m_defaults.get(DefaultsKeys::hotkeyConfigurationsVersion);
    if (version < currentVersion) {
        log(QStringLiteral("📢 Hotkey configuration version mismatch. Forcing reset to new defaults."));
        log(QStringLiteral("Previous version: ") + QString::number(version) +
            QStringLiteral(", Current version: ") + QString::number(currentVersion));
    } else if (m_defaults.has(DefaultsKeys::hotkeyConfigurations)) {
        const QByteArray stored = m_defaults.get(DefaultsKeys::hotkeyConfigurations);
        auto decoded = HotkeyConfiguration::decodeList(stored);
        if (decoded) {
            setHotkeyConfigurations(*decoded);
            log(QStringLiteral("📥 Loaded ") + QString::number(decoded->size()) +
                QStringLiteral(" configurations"));
            return;
        }
        Log::warning(lcHotkeyManager(),
                     decoded.error().message + QStringLiteral("; the defaults replace it (kept as ") +
                         DefaultsKeys::hotkeyConfigurationsUnreadable.key + QStringLiteral(")"));
        // Kept before the defaults replace it, so nothing the user set up is lost.
        m_defaults.set(DefaultsKeys::hotkeyConfigurationsUnreadable, stored);
    }
    resetToDefaults();
    m_defaults.set(DefaultsKeys::hotkeyConfigurationsVersion, currentVersion);
}

void HotkeyManager::saveConfigurations()
{
    m_defaults.set(DefaultsKeys::hotkeyConfigurations, HotkeyConfiguration::encodeList(m_configurations));
    log(QStringLiteral("💾 Configurations saved"));
}

void HotkeyManager::resetToDefaults()
{
    log(QStringLiteral("🔄 Resetting to defaults"));
    setHotkeyConfigurations(defaultConfigurations());
    log(QStringLiteral("✅ Reset to defaults with ") + QString::number(m_configurations.size()) +
        QStringLiteral(" configurations"));
}

void HotkeyManager::createNewHotkey()
{
    log(QStringLiteral("🆕 Creating new hotkey"));
    const HotkeyConfiguration config = HotkeyConfiguration::create(HotkeyAction::transcribe, KeyCombo{});
    setHotkeyConfigurations(m_configurations + QList<HotkeyConfiguration>{config});
    setCurrentLearningConfig(config);
    setIsRecordingHotkey(true);
}

void HotkeyManager::recordFinalCombo(const KeyCombo& combo)
{
    if (!m_currentLearningConfig) {
        log(QStringLiteral("⚠️ No configuration is currently in learning mode"));
        return;
    }
    KeyCombo normalised = combo;
    if (combo.keyCode == KeyCodes::none && combo.modifiers != 0)
        normalised = KeyCombo{KeyCodes::none, combo.hotkeyModifiers(), {}};

    log(QStringLiteral("✍️ Recording final combo: ") + normalised.displayString() +
        QStringLiteral(" for action: ") + hotkeyActionName(m_currentLearningConfig->action));

    // Without a modifier the combination would fire on ordinary typing, so lookups never fire it: refuse it
    // rather than store a hotkey that does nothing, and keep listening.
    if (!normalised.canFire()) {
        log(QStringLiteral(
            "⚠️ A hotkey needs at least one modifier key (Control, Alt, Shift, Super or Fn)"));
        return;
    }
    // Shift alone, or Shift with a key, is what typing a capital letter sends: as a hotkey it would start
    // dictation in the middle of a word.
    if (normalised.hotkeyModifiers() == KeyFlags::shift) {
        log(QStringLiteral("⚠️ Shift alone is part of typing: a hotkey needs Control, Alt, Super or Fn"));
        return;
    }

    // A conflict is what a lookup could not tell apart: the second of two such entries would never fire.
    const QString learningId = m_currentLearningConfig->id;
    for (const HotkeyConfiguration& other : std::as_const(m_configurations)) {
        if (other.id == learningId)
            continue;
        const bool sameKeys =
            normalised.canFire() ? normalised.firesLike(other.keyCombo) : normalised == other.keyCombo;
        if (sameKeys) {
            log(QStringLiteral("⚠️ KeyCombo conflicts with existing configuration"));
            return;
        }
    }

    QList<HotkeyConfiguration> updated = m_configurations;
    const auto it = std::find_if(updated.begin(), updated.end(),
                                 [&](const HotkeyConfiguration& c) { return c.id == learningId; });
    if (it == updated.end()) {
        stopLearning();
        return;
    }
    it->keyCombo = normalised;
    setHotkeyConfigurations(updated);
    log(QStringLiteral("✅ Updated configuration with new keyCombo"));
    stopLearning();
}

void HotkeyManager::stopLearning()
{
    log(QStringLiteral("🛑 Stopping hotkey learning"));
    setIsRecordingHotkey(false);
    setCurrentLearningConfig(std::nullopt);
}

void HotkeyManager::removeConfiguration(const HotkeyConfiguration& config)
{
    if (config.action == HotkeyAction::showSelectedText) {
        log(QStringLiteral("⚠️ Cannot remove the Chat Input hotkey"));
        return;
    }
    log(QStringLiteral("🗑️ Removing hotkey configuration: ") + config.id);
    QList<HotkeyConfiguration> updated = m_configurations;
    updated.removeIf([&](const HotkeyConfiguration& c) { return c.id == config.id; });
    setHotkeyConfigurations(updated);
}

void HotkeyManager::updateAction(int index, HotkeyAction action)
{
    log(QStringLiteral("🔄 Starting action update - Index: ") + QString::number(index) +
        QStringLiteral(", New Action: ") + hotkeyActionName(action));
    if (index < 0 || index >= m_configurations.size())
        return;
    if (m_configurations[index].action == HotkeyAction::showSelectedText) {
        log(QStringLiteral("⚠️ Cannot change the Chat Input hotkey action"));
        return;
    }
    if (action == HotkeyAction::showSelectedText) {
        log(QStringLiteral("⚠️ Cannot create additional Chat Input hotkeys"));
        return;
    }
    log(QStringLiteral("✏️ Updated config action to: ") + hotkeyActionName(action) +
        QStringLiteral(", enabled: ") + boolText(true));
    QList<HotkeyConfiguration> updated = m_configurations;
    updated[index].action = action;
    updated[index].isEnabled = true;
    setHotkeyConfigurations(updated);
    log(QStringLiteral("✅ Updated configuration at index ") + QString::number(index));
}

void HotkeyManager::toggleEnabled(const HotkeyConfiguration& config)
{
    if (config.action == HotkeyAction::showSelectedText) {
        log(QStringLiteral("⚠️ Cannot disable the Chat Input hotkey"));
        return;
    }
    QList<HotkeyConfiguration> updated = m_configurations;
    const auto it = std::find_if(updated.begin(), updated.end(),
                                 [&](const HotkeyConfiguration& c) { return c.id == config.id; });
    if (it == updated.end())
        return;
    const auto isEnabledTranscribe = [](const HotkeyConfiguration& c) {
        return c.action == HotkeyAction::transcribe && c.isEnabled;
    };
    if (isEnabledTranscribe(*it)) {
        const bool anotherEnabled =
            std::any_of(updated.cbegin(), updated.cend(), [&](const HotkeyConfiguration& c) {
                return c.id != config.id && isEnabledTranscribe(c);
            });
        if (!anotherEnabled) {
            log(QStringLiteral("⚠️ Cannot disable last enabled transcribe hotkey"));
            return;
        }
    }
    it->isEnabled = !it->isEnabled;
    const bool nowEnabled = it->isEnabled;
    setHotkeyConfigurations(updated);
    log(QStringLiteral("🔄 Toggled hotkey enabled state: ") + boolText(nowEnabled));
}

std::optional<HotkeyConfiguration> HotkeyManager::findConfiguration(quint64 flags, qint64 keyCode) const
{
    const KeyCombo asked{keyCode, flags, {}};
    for (const HotkeyConfiguration& config : m_configurations) {
        if (config.keyCombo.canFire() && config.keyCombo.firesLike(asked))
            return config;
    }
    return std::nullopt;
}
