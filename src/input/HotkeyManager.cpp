/*
 * Keeps the list of hotkeys, stores it in the user defaults and runs the learning of new key
 * combinations. Each change edits a copy of the list and hands it to `setHotkeyConfigurations`,
 * which replaces, saves and announces it. Learning is held in two values, the configuration being
 * learned and whether keys are being recorded. A finished combination goes to `recordFinalCombo`,
 * which refuses it, stores it, or parks it until `answerLoneModifier` is called. The edits keep
 * the Chat Input hotkey in place and refuse to remove or disable the last hotkey that starts
 * dictation.
 */
#include "input/HotkeyManager.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"

#include <QtAlgorithms>

#include <algorithm>
#include <utility>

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

// Each call makes fresh ids, so entries from two calls never compare equal. The transcription
// hotkey must stay last: `keepsADictationKey` takes it with `last()`.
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
    // Saved before the learning check and the signal, so listeners find the list and its stored
    // form in step.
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
    // Copied because the next line overwrites it, and the id is still needed to clean up below.
    const std::optional<HotkeyConfiguration> previous = m_currentLearningConfig;
    m_currentLearningConfig = config;
    // A question still open was about the previous configuration; a late answer must not give its
    // keys to the new one.
    m_pendingLoneModifier.reset();
    Q_EMIT currentLearningConfigChanged();
    // A recording that moved elsewhere or ended without keys was abandoned: a configuration it was to give
    // its first keys stays no hotkey, so it goes.
    if (previous && (!config || config->id != previous->id))
        dropIfUnassigned(previous->id);
}

bool HotkeyManager::isUnassigned(const HotkeyConfiguration& config)
{
    // An empty combination marks an entry that `createNewHotkey` added and that has not been given
    // keys yet.
    return config.keyCombo == KeyCombo{};
}

bool HotkeyManager::startsDictation(const HotkeyConfiguration& config)
{
    return config.action == HotkeyAction::transcribe && config.isEnabled && config.keyCombo.canFire();
}

bool HotkeyManager::isLastDictationKey(const HotkeyConfiguration& config,
                                       const QList<HotkeyConfiguration>& all)
{
    // The listed entry counts, not the caller's copy, which may be out of date; the copy is used
    // when the id is not in the list. With A enabled and B disabled, both with usable keys, the
    // answer is true for A and false for B, since B starts nothing itself.
    const auto listed = std::find_if(all.cbegin(), all.cend(),
                                     [&](const HotkeyConfiguration& c) { return c.id == config.id; });
    if (!startsDictation(listed != all.cend() ? *listed : config))
        return false;
    return std::none_of(all.cbegin(), all.cend(), [&](const HotkeyConfiguration& c) {
        return c.id != config.id && startsDictation(c);
    });
}

void HotkeyManager::dropIfUnassigned(const QString& id)
{
    const auto it = std::find_if(m_configurations.cbegin(), m_configurations.cend(),
                                 [&](const HotkeyConfiguration& c) { return c.id == id; });
    // An entry that received keys stays. This is why `storeLearnedCombo` writes the keys before it
    // ends the learning.
    if (it == m_configurations.cend() || !isUnassigned(*it))
        return;
    log(QStringLiteral("🗑️ The new hotkey was given no keys; it goes"));
    QList<HotkeyConfiguration> updated = m_configurations;
    updated.removeIf([&](const HotkeyConfiguration& c) { return c.id == id; });
    setHotkeyConfigurations(updated);
}

// Repairs the list in place and returns whether it changed it. False therefore has two meanings: a
// dictation key was there already, or none could be added.
bool HotkeyManager::keepsADictationKey(QList<HotkeyConfiguration>& configurations) const
{
    if (std::any_of(configurations.cbegin(), configurations.cend(), &HotkeyManager::startsDictation))
        return false;
    // A list stored without any key that starts dictation (an earlier version let that happen): the first
    // transcription hotkey with keys comes back on, or else the default one comes back.
    for (HotkeyConfiguration& config : configurations) {
        if (config.action == HotkeyAction::transcribe && config.keyCombo.canFire()) {
            // It can only have been off: an enabled transcription entry with usable keys would
            // have ended the function at the first check.
            config.isEnabled = true;
            Log::warning(lcHotkeyManager(),
                         QStringLiteral("No hotkey started dictation; %1 is switched on again")
                             .arg(config.keyCombo.displayString()));
            return true;
        }
    }
    const HotkeyConfiguration dictation = defaultConfigurations().last();
    // An entry that fires on the same keys stands earlier in the list and would be found first, so
    // the appended default would not be reached.
    if (std::any_of(configurations.cbegin(), configurations.cend(),
                    [&](const HotkeyConfiguration& c) { return c.keyCombo.firesLike(dictation.keyCombo); })) {
        Log::warning(lcHotkeyManager(),
                     QStringLiteral("No hotkey starts dictation, and its default keys are taken"));
        return false;
    }
    configurations.append(dictation);
    Log::warning(lcHotkeyManager(), QStringLiteral("No hotkey started dictation; %1 starts it again")
                                        .arg(dictation.keyCombo.displayString()));
    return true;
}

// Reads the stored list if its version is current, and falls back to the defaults in three cases:
// an older version, no stored list, or one that cannot be decoded. For an older version the stored
// list is not even read.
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
            decoded->removeIf(&HotkeyManager::isUnassigned);
            // Runs before the list is set, so that a repair is saved along with it, and after the
            // entries without keys are gone.
            keepsADictationKey(*decoded);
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
    // Without this an older version number would stay stored and the hotkeys would be reset at
    // every start.
    m_defaults.set(DefaultsKeys::hotkeyConfigurationsVersion, currentVersion);
}

void HotkeyManager::saveConfigurations()
{
    QList<HotkeyConfiguration> hotkeys = m_configurations;
    // Entries without keys live in memory only, so a program that ends in the middle of learning
    // leaves none of them in the store.
    hotkeys.removeIf(&HotkeyManager::isUnassigned);
    m_defaults.set(DefaultsKeys::hotkeyConfigurations, HotkeyConfiguration::encodeList(hotkeys));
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
    // The list must hold the new entry before learning points to it. If an earlier new hotkey is
    // still without keys, the next call drops it through `setHotkeyConfigurations`, which ends the
    // learning of an id it cannot find.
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
    // With no main key, just the hotkey modifiers are kept and any additional keys are dropped. A
    // combination with a main key is taken as it came.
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
        // Like the refusal above, this leaves the learning state alone, so the next combination
        // can be tried at once. Control with Shift passes, because the modifiers are then more
        // than Shift.
        return;
    }

    // A conflict is what a lookup could not tell apart: the second of two such entries would never fire.
    const QString learningId = m_currentLearningConfig->id;
    // Disabled entries are compared too, since `findConfiguration` does not skip them.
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

    // A lone modifier acts on every tap of that key in every program: the person says yes first. Taking
    // the configuration's own keys again changes nothing and needs no question.
    const bool ownKeys = std::any_of(m_configurations.cbegin(), m_configurations.cend(), [&](const auto& c) {
        return c.id == learningId && c.keyCombo.firesLike(normalised);
    });
    // One set bit means a single modifier. Control with Option has two and is stored without a
    // question.
    if (normalised.keyCode == KeyCodes::none && normalised.additionalKeyCodes.isEmpty() &&
        qPopulationCount(normalised.hotkeyModifiers()) == 1 && !ownKeys) {
        log(QStringLiteral("❓ ") + normalised.displayString() +
            QStringLiteral(" alone would act on every tap of it; asking first"));
        // Set before the signal, so that a listener may answer from within its handler. Recording
        // pauses meanwhile, but the configuration being learned stays the same, and the answer
        // still has a target.
        m_pendingLoneModifier = normalised;
        setIsRecordingHotkey(false);
        Q_EMIT loneModifierNeedsConfirmation(normalised);
        return;
    }
    storeLearnedCombo(normalised);
}

void HotkeyManager::answerLoneModifier(bool use)
{
    if (!m_pendingLoneModifier)
        return;
    // The exchange empties the pending value before anything is stored, so a second answer finds
    // nothing and does nothing.
    const KeyCombo combo = *std::exchange(m_pendingLoneModifier, std::nullopt);
    if (!m_currentLearningConfig)
        return;
    if (use) {
        log(QStringLiteral("✅ ") + combo.displayString() + QStringLiteral(" alone was confirmed"));
        storeLearnedCombo(combo);
        return;
    }
    log(QStringLiteral("↩️ ") + combo.displayString() +
        QStringLiteral(" alone was declined; recording goes on"));
    // The configuration being learned was not touched, so the next combination goes to the same
    // entry.
    setIsRecordingHotkey(true);
}

// Needs a configuration being learned, as it reads it without a check; both callers test that
// first. Only the keys change: action and enabled state stay as they are.
void HotkeyManager::storeLearnedCombo(const KeyCombo& combo)
{
    const QString learningId = m_currentLearningConfig->id;
    QList<HotkeyConfiguration> updated = m_configurations;
    const auto it = std::find_if(updated.begin(), updated.end(),
                                 [&](const HotkeyConfiguration& c) { return c.id == learningId; });
    if (it == updated.end()) {
        stopLearning();
        return;
    }
    it->keyCombo = combo;
    // Must come before `stopLearning`: ending the learning drops an entry that still has no keys,
    // and a new hotkey would vanish just as it got them.
    setHotkeyConfigurations(updated);
    log(QStringLiteral("✅ Updated configuration with new keyCombo"));
    stopLearning();
}

void HotkeyManager::stopLearning()
{
    log(QStringLiteral("🛑 Stopping hotkey learning"));
    // Cleared here as well, because `setCurrentLearningConfig` returns early when no configuration
    // is set.
    m_pendingLoneModifier.reset();
    setIsRecordingHotkey(false);
    // May remove a new entry that got no keys and so call `setHotkeyConfigurations`. That does not
    // lead back here, since the learning configuration is already empty by then.
    setCurrentLearningConfig(std::nullopt);
}

void HotkeyManager::removeConfiguration(const HotkeyConfiguration& config)
{
    if (config.action == HotkeyAction::showSelectedText) {
        log(QStringLiteral("⚠️ Cannot remove the Chat Input hotkey"));
        return;
    }
    // An entry that is disabled or has no keys starts nothing, so it passes this check and can be
    // removed.
    if (isLastDictationKey(config, m_configurations)) {
        log(QStringLiteral("⚠️ Cannot remove the last hotkey that starts dictation"));
        return;
    }
    log(QStringLiteral("🗑️ Removing hotkey configuration: ") + config.id);
    QList<HotkeyConfiguration> updated = m_configurations;
    updated.removeIf([&](const HotkeyConfiguration& c) { return c.id == config.id; });
    // If the removed entry was being learned, this call also ends the learning.
    setHotkeyConfigurations(updated);
}

void HotkeyManager::updateAction(int index, HotkeyAction action)
{
    log(QStringLiteral("🔄 Starting action update - Index: ") + QString::number(index) +
        QStringLiteral(", New Action: ") + hotkeyActionName(action));
    // Valid indexes run from 0 to size - 1: with two entries, 2 is refused.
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
    // The action is certain to be `transcribe` by now, so for an entry that already has it, the
    // effect of the call is to switch it on.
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
    // The listed entry is flipped, not the caller's copy, so an outdated copy cannot bring back
    // old keys or an old state.
    const auto it = std::find_if(updated.begin(), updated.end(),
                                 [&](const HotkeyConfiguration& c) { return c.id == config.id; });
    if (it == updated.end())
        return;
    // Only a configuration that fires counts: one without keys starts nothing.
    if (isLastDictationKey(*it, updated)) {
        log(QStringLiteral("⚠️ Cannot disable last enabled transcribe hotkey"));
        return;
    }
    // Switching on is not held up by the check above, as a disabled entry does not start
    // dictation.
    it->isEnabled = !it->isEnabled;
    const bool nowEnabled = it->isEnabled;
    setHotkeyConfigurations(updated);
    log(QStringLiteral("🔄 Toggled hotkey enabled state: ") + boolText(nowEnabled));
}

// Returns a copy of the first entry in list order that fires on these keys, or nullopt. Disabled
// entries are returned too, so a caller that cares has to look at `isEnabled`.
std::optional<HotkeyConfiguration> HotkeyManager::findConfiguration(quint64 flags, qint64 keyCode) const
{
    const KeyCombo asked{keyCode, flags, {}};
    for (const HotkeyConfiguration& config : m_configurations) {
        // Entries without usable keys, such as one still being learned, are passed over before the
        // comparison.
        if (config.keyCombo.canFire() && config.keyCombo.firesLike(asked))
            return config;
    }
    return std::nullopt;
}
