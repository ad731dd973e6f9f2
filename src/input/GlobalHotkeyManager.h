#pragma once

#include "input/HotkeyManager.h"
#include "input/KeyCombo.h"
#include "keys/KeyListener.h"
#include "scheduler/Scheduler.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class RecordingCoordinator;
class SelectedTextCapture;

// Turns the keyboard of the whole desktop into the hotkey behaviour: the Fn key (or its stand-in) for the
// text-input panel and its selected-text overlay, Escape to close them, the configured hotkeys, the built-in
// Control+Option transcription toggle and the learning of new combinations. Modifier-only hotkeys act on a
// tap: when their modifiers are released with no other key pressed meanwhile, so that desktop shortcuts such
// as Control+Alt+T or Right Control+C never trigger them.
//
// It shows no panel itself: it posts the notifications of HotkeyNotifications and tracks in hudState which
// panel is up. Main thread only.
class GlobalHotkeyManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(HUDState hudState READ hudState NOTIFY hudStateChanged)
    Q_PROPERTY(bool isTextInputHUDShowing READ isTextInputHUDShowing WRITE setTextInputHUDShowing)
    Q_PROPERTY(QString listenerProblem READ listenerProblem NOTIFY listenerProblemChanged)

public:
    enum class HUDState
    {
        hidden,
        showingInput,
        showingOverlay,
        showingTranscription,
        transitioning
    };
    Q_ENUM(HUDState)

    using ListenerFactory = std::function<std::unique_ptr<KeyListener>()>;

    static constexpr double kFnDebounce = 0.1;
    static constexpr double kToggleDebounce = 0.3;
    static constexpr double kWatchdogPeriod = 2.0;
    static constexpr double kTransitionTimeout = 0.5;
    static constexpr double kStartDelay = 0.1;
    // A toggle that found the coordinator not recording gives it this long to start before the state resets.
    static constexpr double kRecordingStartGrace = 0.5;
    // A capture that has not answered by then no longer blocks a new one.
    static constexpr double kCaptureStaleAfter = 5.0;

    // When the listener starts: as this is made, or at `startListening` (a start leaves it until after its
    // first frame: connecting to the X server a second time and asking for every keyboard's keys takes a few
    // milliseconds, and no key can be meant for Talvo before its window shows).
    enum class Listening
    {
        fromTheStart,
        whenStarted
    };

    GlobalHotkeyManager(RecordingCoordinator& audioManager, SelectedTextCapture& selection,
                        ListenerFactory listenerFactory, HotkeyManager& hotkeys,
                        Listening listening = Listening::fromTheStart, QObject* parent = nullptr);
    ~GlobalHotkeyManager() override;

    // Starts the key listener unless one runs or was tried.
    void startListening();

    static QString stateName(HUDState state);

    RecordingCoordinator& audioManager() const { return m_audioManager; }
    bool isRecording() const { return m_isRecording; }
    HUDState hudState() const { return m_hudState; }
    // Every assignment runs the transition check and the transition timeout, also of the state already held.
    void setHudState(HUDState state);
    bool isTextInputHUDShowing() const { return m_hudState == HUDState::showingInput; }
    void setTextInputHUDShowing(bool showing);
    // Why global keys cannot work (empty while they do).
    QString listenerProblem() const { return m_listenerProblem; }

    // The current listener, or null while none could be started.
    KeyListener* eventTap() const { return m_eventTap.get(); }
    void setupEventTap();
    void stopEventTap();
    void checkEventTapHealth();

    void handleEvent(const KeyEvent& event);

    quint64 previousFlags() const { return m_previousFlags; }
    QList<qint64> pressedKeys() const { return m_pressedKeys; }
    std::optional<KeyCombo> currentKeyCombo() const { return m_currentKeyCombo; }

    void handleHotkeyAction(HotkeyAction action);
    void checkForSelectedText();
    void beginHUDDismissal();
    void toggleTranscription();
    void requestTranscriptionStart();
    void startTranscription();
    void stopTranscription();
    void handleTransitionTimeout();
    void handleTextInputHUDDidHide();

Q_SIGNALS:
    void isRecordingChanged(bool isRecording);
    void hudStateChanged(GlobalHotkeyManager::HUDState state);
    void listenerProblemChanged();

private:
    void setIsRecording(bool recording);
    void handleFlagsChanged(const KeyEvent& event);
    void actOnModifierTap(quint64 chord);
    bool controlOptionIsADictationHotkey() const;
    void handleFnTap();
    void captureLearningKey(const KeyEvent& event);
    void rebuildCurrentKeyCombo();
    void checkFnKeySetup(quint64 flags);
    bool hasPanelFor(const QString& notification);
    void showSelectionResult(const std::optional<QString>& text);
    void enterShowingTranscription();
    void validateHUDTransition(HUDState from, HUDState to);
    void printStackTrace();
    void reportListenerProblem(const QString& reason);
    void watchForListener(bool on);
    void post(const QString& name, const QVariantMap& userInfo = {});

    RecordingCoordinator& m_audioManager;
    SelectedTextCapture& m_selection;
    HotkeyManager& m_hotkeys;
    ListenerFactory m_listenerFactory;
    std::unique_ptr<KeyListener> m_eventTap;

    bool m_isRecording = false;
    HUDState m_hudState = HUDState::hidden;
    quint64 m_previousFlags = 0;

    // The modifier chord under way: the hotkey modifiers held since the first went down, and whether any
    // other input came while they were held (then it was a shortcut, not a tap).
    bool m_chordActive = false;
    quint64 m_chordFlags = 0;
    bool m_chordInterrupted = false;

    // Learning: held keys in the order they went down, the flags at the last key-down, the combination so
    // far.
    QList<qint64> m_pressedKeys;
    quint64 m_learnedModifiers = 0;
    std::optional<KeyCombo> m_currentKeyCombo;

    std::optional<double> m_lastFnKeyPressTime;
    std::optional<double> m_lastTranscriptionToggleTime;
    bool m_fnSetupPending = false;
    bool m_fnPressTestsTheKey = false;
    // The press of that tap reported the key.
    bool m_fnPressReported = false;
    bool m_fnKeyTestShown = false;
    std::optional<double> m_captureStartedAt;
    quint64 m_captureGeneration = 0;

    // Retries while no listener runs; a running one reports its own end (m_replaceTimer).
    Scheduler::TimerId m_monitorTimer = 0;
    Scheduler::TimerId m_replaceTimer = 0;
    Scheduler::TimerId m_transitionTimeoutTimer = 0;

    QString m_listenerProblem;
    bool m_listenerProblemReported = false;
    bool m_listeningStarted = false;
};
