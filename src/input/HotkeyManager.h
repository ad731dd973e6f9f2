#pragma once

#include "input/HotkeyConfiguration.h"

#include <QList>
#include <QObject>

#include <optional>

class UserDefaults;

// The configured hotkeys: loaded from the user defaults, written back on every change, guarded by the rules
// that keep the Chat Input hotkey and at least one key that starts dictation, and learned from typed
// combinations. A configuration that was never given keys (one just added, still being recorded) is no
// hotkey: it is not stored, does not count for the rules, and goes when its recording ends without keys.
class HotkeyManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecordingHotkey READ isRecordingHotkey WRITE setIsRecordingHotkey NOTIFY
                   isRecordingHotkeyChanged)

public:
    static constexpr int currentVersion = 2;

    explicit HotkeyManager(UserDefaults& defaults, QObject* parent = nullptr);

    static QList<HotkeyConfiguration> defaultConfigurations();

    QList<HotkeyConfiguration> hotkeyConfigurations() const { return m_configurations; }
    // Every assignment is logged and saved, also of an equal list.
    void setHotkeyConfigurations(const QList<HotkeyConfiguration>& configurations);

    // Learning mode: the next combination typed anywhere becomes the combination of currentLearningConfig.
    bool isRecordingHotkey() const { return m_isRecordingHotkey; }
    void setIsRecordingHotkey(bool on);
    std::optional<HotkeyConfiguration> currentLearningConfig() const { return m_currentLearningConfig; }
    void setCurrentLearningConfig(const std::optional<HotkeyConfiguration>& config);

    void loadConfigurations();
    void saveConfigurations();
    void resetToDefaults();

    void createNewHotkey();
    void recordFinalCombo(const KeyCombo& combo);
    void stopLearning();

    // A lone modifier (Control, Alt, Super or the Fn stand-in) would act on every tap of that key in every
    // program, so it waits for the person's answer: learning pauses (the keyboard is free for the question)
    // and loneModifierNeedsConfirmation is emitted. Yes stores it and ends learning; no goes on learning.
    std::optional<KeyCombo> pendingLoneModifier() const { return m_pendingLoneModifier; }
    void answerLoneModifier(bool use);

    // True when this configuration fires and starts dictation: an enabled transcription hotkey with keys.
    static bool startsDictation(const HotkeyConfiguration& config);
    // True when it is the only configuration of `all` that starts dictation: it can be neither deleted nor
    // switched off.
    static bool isLastDictationKey(const HotkeyConfiguration& config, const QList<HotkeyConfiguration>& all);
    // True for a configuration that was never given keys.
    static bool isUnassigned(const HotkeyConfiguration& config);

    void removeConfiguration(const HotkeyConfiguration& config);
    void updateAction(int index, HotkeyAction action);
    void toggleEnabled(const HotkeyConfiguration& config);

    // The first configuration that fires on these flags and key code (−1 for a modifier-only chord), disabled
    // ones included: the caller decides what a disabled match means.
    std::optional<HotkeyConfiguration> findConfiguration(quint64 flags, qint64 keyCode) const;

Q_SIGNALS:
    void hotkeyConfigurationsChanged();
    void isRecordingHotkeyChanged(bool on);
    void currentLearningConfigChanged();
    void loneModifierNeedsConfirmation(const KeyCombo& combo);

private:
    void storeLearnedCombo(const KeyCombo& combo);
    void dropIfUnassigned(const QString& id);
    bool keepsADictationKey(QList<HotkeyConfiguration>& configurations) const;

    UserDefaults& m_defaults;
    QList<HotkeyConfiguration> m_configurations;
    bool m_isRecordingHotkey = false;
    std::optional<HotkeyConfiguration> m_currentLearningConfig;
    std::optional<KeyCombo> m_pendingLoneModifier;
};
