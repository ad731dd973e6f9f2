/*
 * Turns key events from a replaceable listener into dictation, panel and hotkey-learning actions.
 * Ordinary keys act on key-down; modifiers are gathered into a chord that acts once all are
 * released and nothing else was pressed. What an action does depends on m_hudState, which changes
 * through setHudState and has a timeout on its transitioning state, and on m_isRecording, which
 * follows the coordinator's signal. Panels are opened and dismissed by notifications. When no
 * listener can be started, a timer tries again until one works.
 */
#include "input/GlobalHotkeyManager.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "input/HotkeyNotifications.h"
#include "input/RecordingCoordinator.h"
#include "input/SelectedTextCapture.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"

#include <QPointer>

#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <utility>

TALVO_LOGGING_CATEGORY(lcGlobalHotkeyManager, "GlobalHotkeyManager")

namespace {

// Tested as (x & mask) == mask, so both keys are required and further modifiers do not matter.
constexpr quint64 kControlOption = KeyFlags::control | KeyFlags::option;
// Key codes of the left-hand modifiers and Fn, which a learned combination never names as keys.
constexpr std::array<qint64, 5> kModifierKeyCodes = {
    KeyCodes::leftCommand, KeyCodes::leftShift, KeyCodes::leftControl, KeyCodes::leftOption, KeyCodes::fn};

void log(const QString& line)
{
    Log::console(lcGlobalHotkeyManager(), line);
}

double now()
{
    return Scheduler::shared().uptime();
}

// An unset stamp counts as long ago, so a first event is not held back. A stamp exactly as old as
// the limit is already outside.
bool within(const std::optional<double>& since, double seconds)
{
    return since && now() - *since < seconds;
}

bool isPanelState(GlobalHotkeyManager::HUDState state)
{
    return state == GlobalHotkeyManager::HUDState::showingInput ||
           state == GlobalHotkeyManager::HUDState::showingOverlay;
}

} // namespace

GlobalHotkeyManager::GlobalHotkeyManager(RecordingCoordinator& audioManager, SelectedTextCapture& selection,
                                         ListenerFactory listenerFactory, HotkeyManager& hotkeys,
                                         Listening listening, QObject* parent)
    : QObject(parent)
    , m_audioManager(audioManager)
    , m_selection(selection)
    , m_hotkeys(hotkeys)
    , m_listenerFactory(std::move(listenerFactory))
{
    if (listening == Listening::fromTheStart)
        startListening();

    m_isRecording = m_audioManager.isRecording();
    connect(&m_audioManager, &RecordingCoordinator::isRecordingChanged, this, [this](bool recording) {
        setIsRecording(recording);
        // A recording that ended by itself must not leave the toggle's state behind, or Fn and Escape stop
        // working until the next toggle.
        if (!recording && m_hudState == HUDState::showingTranscription) {
            log(QStringLiteral("🎙️ Recording ended, returning HUD state to hidden"));
            setHudState(HUDState::hidden);
        }
    });

    connect(&m_hotkeys, &HotkeyManager::isRecordingHotkeyChanged, this, [this](bool learning) {
        if (learning) {
            m_pressedKeys.clear();
            m_currentKeyCombo.reset();
        }
        // Without a listener the state is not lost: setupEventTap reads isRecordingHotkey again
        // once it has one.
        if (m_eventTap)
            m_eventTap->setCapturing(learning);
    });

    auto& center = NotificationCenter::defaultCenter();
    // The first Fn press is always reported while it has not happened. Only while the guide's key test is
    // shown does a tap open nothing: after the guide, the first tap opens the panel as every tap does.
    center.observe(HotkeyNotifications::startFnKeyDetection(), this,
                   [this](const Notification&) { m_fnKeyTestShown = true; });
    center.observe(HotkeyNotifications::stopFnKeyDetection(), this,
                   [this](const Notification&) { m_fnKeyTestShown = false; });
    center.observe(HotkeyNotifications::textInputHUDDidHide(), this,
                   [this](const Notification&) { handleTextInputHUDDidHide(); });
}

// Zero stands for no timer, and cancel is called with it here and elsewhere, so the scheduler has
// to accept it.
GlobalHotkeyManager::~GlobalHotkeyManager()
{
    Scheduler::shared().cancel(m_monitorTimer);
    Scheduler::shared().cancel(m_replaceTimer);
    Scheduler::shared().cancel(m_transitionTimeoutTimer);
    stopEventTap();
    NotificationCenter::defaultCenter().removeObservers(this);
}

QString GlobalHotkeyManager::stateName(HUDState state)
{
    switch (state) {
    case HUDState::hidden:
        return QStringLiteral("hidden");
    case HUDState::showingInput:
        return QStringLiteral("showingInput");
    case HUDState::showingOverlay:
        return QStringLiteral("showingOverlay");
    case HUDState::showingTranscription:
        return QStringLiteral("showingTranscription");
    case HUDState::transitioning:
        return QStringLiteral("transitioning");
    }
    return {};
}

void GlobalHotkeyManager::setIsRecording(bool recording)
{
    // stopTranscription clears the flag itself, ahead of the coordinator; this check keeps the
    // coordinator's own signal from being announced a second time.
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged(recording);
}

// ---- The listener and its watchdog ----

void GlobalHotkeyManager::startListening()
{
    // Later calls do nothing, even if the first try failed, since the retry timer is then already
    // running.
    if (!m_listeningStarted)
        setupEventTap();
}

// Serves the first start, the retry timer and a lost connection alike. The old listener is
// destroyed before the new one is made, so the two never run together, and m_eventTap is set only
// after a successful start. A factory that gives nothing just starts the retry timer, while a
// failed start is also reported.
void GlobalHotkeyManager::setupEventTap()
{
    m_listeningStarted = true;
    stopEventTap();
    std::unique_ptr<KeyListener> listener = m_listenerFactory ? m_listenerFactory() : nullptr;
    if (!listener) {
        watchForListener(true);
        return;
    }
    const Result<void> started = listener->start();
    if (!started) {
        reportListenerProblem(started.error().message);
        watchForListener(true);
        return;
    }
    watchForListener(false);
    log(QStringLiteral("⌨️ Listening for the hotkeys"));
    m_eventTap = std::move(listener);
    connect(m_eventTap.get(), &KeyListener::keyEvent, this, &GlobalHotkeyManager::handleEvent);
    // A healthy listener costs no wake-ups: it says when its connection ends. The replacement runs on the
    // next turn, outside the dying listener's own signal.
    connect(m_eventTap.get(), &KeyListener::connectionLost, this, [this] {
        // Several connectionLost signals before the next turn lead to one replacement. The id goes
        // back to 0 first, so that a further loss can schedule another.
        if (m_replaceTimer == 0)
            m_replaceTimer = Scheduler::shared().after(0, this, [this] {
                m_replaceTimer = 0;
                checkEventTapHealth();
            });
    });
    m_eventTap->setCapturing(m_hotkeys.isRecordingHotkey());
    // What the old listener had seen no longer counts: a key whose release was missed would
    // otherwise still be taken as held.
    m_previousFlags = 0;
    m_pressedKeys.clear();
    m_currentKeyCombo.reset();
    m_chordActive = false;
    if (!m_listenerProblem.isEmpty()) {
        m_listenerProblem.clear();
        Q_EMIT listenerProblemChanged();
    }
}

void GlobalHotkeyManager::stopEventTap()
{
    m_eventTap.reset();
}

void GlobalHotkeyManager::watchForListener(bool on)
{
    // Only while there is no working listener does a timer try again.
    if (on && m_monitorTimer == 0)
        m_monitorTimer = Scheduler::shared().every(kWatchdogPeriod, this, [this] { checkEventTapHealth(); });
    // The id must return to 0, or a later failure would not start the timer again. When a retry
    // succeeds, this runs inside the timer's own callback.
    if (!on && m_monitorTimer != 0) {
        Scheduler::shared().cancel(m_monitorTimer);
        m_monitorTimer = 0;
    }
}

// Called by the retry timer and after a lost connection; a healthy listener is left alone. If the
// new try fails, m_eventTap stays null and the timer goes on.
void GlobalHotkeyManager::checkEventTapHealth()
{
    if (m_eventTap && m_eventTap->isHealthy())
        return;
    if (m_eventTap)
        log(QStringLiteral("🔄 The key listener lost its connection, starting a new one"));
    else
        log(QStringLiteral("❌ Event tap is nil"));
    setupEventTap();
    if (!m_eventTap)
        log(QStringLiteral("❌ Event tap is nil"));
}

void GlobalHotkeyManager::reportListenerProblem(const QString& reason)
{
    // Only the first problem is reported: the retry timer would otherwise post it again at each
    // failed attempt.
    if (m_listenerProblemReported)
        return;
    m_listenerProblemReported = true;
    m_listenerProblem = reason;
    Log::warning(lcGlobalHotkeyManager(), QStringLiteral("⚠️ Global hotkeys cannot run: ") + reason);
    post(HotkeyNotifications::hotkeyListenerUnavailable(), {{HotkeyNotifications::reasonKey(), reason}});
    Q_EMIT listenerProblemChanged();
}

// ---- Dispatch ----

void GlobalHotkeyManager::handleEvent(const KeyEvent& event)
{
    // The order of the checks decides who gets a key: an open panel or the transcription state
    // takes Escape first, then hotkey learning takes what comes, and after that hotkeys are looked
    // up.
    if (event.type == KeyEvent::Type::flagsChanged) {
        handleFlagsChanged(event);
        return;
    }
    // A key or other input while modifiers are down makes them part of a shortcut, as in
    // Control+Option+K, so their release will not count as a tap. A key-up does not interrupt.
    if (event.type == KeyEvent::Type::keyDown || event.type == KeyEvent::Type::otherInput)
        m_chordInterrupted = true;

    if (event.type == KeyEvent::Type::keyDown && event.keyCode == KeyCodes::escape && !event.isRepeat) {
        if (isPanelState(m_hudState)) {
            beginHUDDismissal();
            return;
        }
        if (m_hudState == HUDState::showingTranscription) {
            stopTranscription();
            return;
        }
    }

    if (m_hotkeys.isRecordingHotkey()) {
        // Escape gives the keyboard back: while learning, no other program gets a key.
        if (event.type == KeyEvent::Type::keyDown && event.keyCode == KeyCodes::escape &&
            (event.flags & KeyFlags::hotkeyMask) == 0) {
            // Escape with a hotkey modifier held does not come here and can be learned.
            log(QStringLiteral("⌨️ Escape ends hotkey learning"));
            m_hotkeys.stopLearning();
            return;
        }
        captureLearningKey(event);
        return;
    }

    // Auto-repeat never fires a hotkey again: holding the keys would toggle dictation at the repeat rate.
    if (event.type == KeyEvent::Type::keyDown && !event.isRepeat) {
        const auto config = m_hotkeys.findConfiguration(event.flags, event.keyCode);
        if (config && config->isEnabled)
            handleHotkeyAction(config->action);
    }
}

// Collects modifiers in m_chordFlags from the first press to the last release, and acts on that
// release. Control down opens the chord, Option down adds to it, Option up changes nothing, and
// Control up brings held to 0, so the tap is judged as Control+Option. The order in which the keys
// are let go does not matter.
void GlobalHotkeyManager::handleFlagsChanged(const KeyEvent& event)
{
    const quint64 flags = event.flags;
    const quint64 held = flags & KeyFlags::hotkeyMask;
    const quint64 heldBefore = m_previousFlags & KeyFlags::hotkeyMask;

    if ((flags & KeyFlags::fn) && !(m_previousFlags & KeyFlags::fn)) {
        const bool reports = !UserDefaults::shared().get(DefaultsKeys::fnKeySetupComplete);
        if (reports)
            checkFnKeySetup(flags);
        // The press tests the key (the first-run guide waits for it): its tap opens no panel over the guide,
        // nor does a second one while the guide waits for the speech model. A tap after the one that
        // reported the key is the guide's to act on.
        if (m_fnKeyTestShown) {
            // Both marks are read at the release: the first makes the tap a key test, the second
            // says that this press already led to the setup report, so no separate test
            // notification follows.
            m_fnPressTestsTheKey = true;
            m_fnPressReported = reports;
        }
    }

    if (held & ~heldBefore) {
        if (!m_chordActive) {
            m_chordActive = true;
            m_chordFlags = 0;
            m_chordInterrupted = false;
        }
        m_chordFlags |= held;
    }

    // m_chordActive covers a chord during which m_previousFlags was set back to 0, as
    // stopTranscription does; without it the release would go unnoticed.
    const bool allReleased = held == 0 && (heldBefore != 0 || m_chordActive);
    if (!allReleased) {
        m_previousFlags = flags;
        return;
    }

    if (m_hudState == HUDState::transitioning)
        setHudState(HUDState::hidden);
    m_previousFlags = flags;
    // Soon after a toggle, with no recording running, the remembered flags are cleared once more
    // 0.05 s later, so modifiers seen in between count as newly pressed at the next change.
    if (!m_isRecording && within(m_lastTranscriptionToggleTime, 1.0))
        Scheduler::shared().after(0.05, this, [this] { m_previousFlags = 0; });

    const bool tap = m_chordActive && !m_chordInterrupted;
    const quint64 chord = m_chordFlags;
    m_chordActive = false;
    // Taken before the early return, so that a press that turned into a shortcut does not leave
    // its mark for the next tap.
    const bool keyTest = std::exchange(m_fnPressTestsTheKey, false);
    if (!tap)
        return;
    if (keyTest && chord == KeyFlags::fn) {
        log(QStringLiteral("🔑 The Fn tap tested the key; it opens nothing"));
        if (!std::exchange(m_fnPressReported, false))
            post(HotkeyNotifications::fnKeyTestTapped());
        return;
    }
    // Modifiers are recorded alone only if no ordinary key is held; otherwise they belong to the
    // combination that captureLearningKey is building. Either way no action runs.
    if (m_hotkeys.isRecordingHotkey()) {
        if (m_pressedKeys.isEmpty())
            m_hotkeys.recordFinalCombo(KeyCombo{KeyCodes::none, chord, {}});
        return;
    }
    actOnModifierTap(chord);
}

void GlobalHotkeyManager::actOnModifierTap(quint64 chord)
{
    // Fn alone has a fixed meaning and is not looked up among the configurations.
    if (chord == KeyFlags::fn) {
        handleFnTap();
        return;
    }
    // The first configuration for this chord decides; a disabled one leaves the chord to the built-in toggle.
    const auto config = m_hotkeys.findConfiguration(chord, KeyCodes::none);
    if (config && config->isEnabled) {
        handleHotkeyAction(config->action);
        return;
    }
    if ((chord & kControlOption) == kControlOption && controlOptionIsADictationHotkey()) {
        if (within(m_lastTranscriptionToggleTime, kToggleDebounce))
            return;
        // Stamped only when a toggle is accepted, so quick repeats do not keep extending the wait.
        m_lastTranscriptionToggleTime = now();
        toggleTranscription();
    }
}

bool GlobalHotkeyManager::controlOptionIsADictationHotkey() const
{
    // The built-in toggle stands in for the Control+Option dictation hotkey (also while it is switched off).
    // Once the user has given dictation other keys, Control+Option must stop starting it.
    const QList<HotkeyConfiguration> configurations = m_hotkeys.hotkeyConfigurations();
    // Control+Option+Shift set to transcribe matches as well, while Control+Option with an
    // ordinary key does not, since its keyCode is not none.
    return std::any_of(configurations.begin(), configurations.end(), [](const HotkeyConfiguration& config) {
        return config.action == HotkeyAction::transcribe && config.keyCombo.keyCode == KeyCodes::none &&
               (config.keyCombo.modifiers & kControlOption) == kControlOption;
    });
}

void GlobalHotkeyManager::handleFnTap()
{
    if (within(m_lastFnKeyPressTime, kFnDebounce))
        return;
    m_lastFnKeyPressTime = now();
    switch (m_hudState) {
    case HUDState::hidden:
    case HUDState::transitioning:
        // A recording started by a configured hotkey leaves the panel state alone, so one can be
        // running here; an Fn tap does not disturb it.
        if (m_isRecording)
            return;
        // Passing through hidden makes hudStateChanged announce a new transition. Setting
        // transitioning twice would restart the timeout but emit nothing.
        if (m_hudState == HUDState::transitioning)
            setHudState(HUDState::hidden);
        setHudState(HUDState::transitioning);
        checkForSelectedText();
        return;
    case HUDState::showingInput:
    case HUDState::showingOverlay:
        beginHUDDismissal();
        return;
    case HUDState::showingTranscription:
        if (m_isRecording)
            stopTranscription();
        return;
    }
}

// Pressing K, then J, then releasing both records K with J as an additional key: key-downs build
// the combination, and the release of the last key hands it over. The modifiers are those held at
// the latest key-down. A key already down when learning began has built nothing, so its release
// records nothing.
void GlobalHotkeyManager::captureLearningKey(const KeyEvent& event)
{
    switch (event.type) {
    case KeyEvent::Type::keyDown:
        if (event.isRepeat || m_pressedKeys.contains(event.keyCode))
            return;
        m_pressedKeys.append(event.keyCode);
        m_learnedModifiers = event.flags;
        rebuildCurrentKeyCombo();
        return;
    case KeyEvent::Type::keyUp:
        // The combination is every key held together, so it is complete at the last key-down; releasing
        // one of several keys does not shorten it.
        m_pressedKeys.removeAll(event.keyCode);
        if (!m_pressedKeys.isEmpty())
            return;
        if (m_currentKeyCombo) {
            const KeyCombo combo = *m_currentKeyCombo;
            m_currentKeyCombo.reset();
            m_hotkeys.recordFinalCombo(combo);
        }
        return;
    case KeyEvent::Type::flagsChanged:
    case KeyEvent::Type::otherInput:
        return;
    }
}

// The first pressed key that is not a listed modifier becomes keyCode, and the others follow in
// the order pressed. takeFirst also removes it from the list, which leaves the rest for
// additionalKeyCodes. With no such key, keyCode keeps its default.
void GlobalHotkeyManager::rebuildCurrentKeyCombo()
{
    QList<qint64> keys;
    for (qint64 code : std::as_const(m_pressedKeys)) {
        if (std::find(kModifierKeyCodes.begin(), kModifierKeyCodes.end(), code) == kModifierKeyCodes.end())
            keys << code;
    }
    KeyCombo combo;
    combo.modifiers = m_learnedModifiers;
    if (!keys.isEmpty())
        combo.keyCode = keys.takeFirst();
    combo.additionalKeyCodes = keys;
    m_currentKeyCombo = combo;
}

void GlobalHotkeyManager::checkFnKeySetup(quint64 flags)
{
    if (!(flags & KeyFlags::fn) || m_fnSetupPending)
        return;
    // Until the deferred part stores the setting, another Fn press still finds the setup
    // incomplete; this flag keeps it from posting twice.
    m_fnSetupPending = true;
    Scheduler::shared().after(0, this, [this] {
        post(HotkeyNotifications::fnKeySetupComplete());
        UserDefaults::shared().set(DefaultsKeys::fnKeySetupComplete, true);
        m_fnSetupPending = false;
    });
}

// ---- Panel state and actions ----

void GlobalHotkeyManager::setHudState(HUDState state)
{
    // The state is set first and the signal sent last, so a slot that changes the state again
    // finds the timeout already settled. Validation only logs and refuses nothing. Entering
    // transitioning again restarts the timeout; leaving it cancels the timeout.
    const HUDState old = m_hudState;
    m_hudState = state;
    validateHUDTransition(old, state);
    if (state == HUDState::transitioning) {
        Scheduler::shared().cancel(m_transitionTimeoutTimer);
        m_transitionTimeoutTimer =
            Scheduler::shared().after(kTransitionTimeout, this, [this] { handleTransitionTimeout(); });
    } else if (old == HUDState::transitioning) {
        Scheduler::shared().cancel(m_transitionTimeoutTimer);
        m_transitionTimeoutTimer = 0;
    }
    if (old != state)
        Q_EMIT hudStateChanged(state);
}

void GlobalHotkeyManager::setTextInputHUDShowing(bool showing)
{
    // Closing leads to transitioning, not straight to hidden, which follows later, for instance
    // when the panel reports that it is gone or the timeout expires. Other combinations are
    // ignored.
    if (showing && m_hudState == HUDState::hidden)
        setHudState(HUDState::showingInput);
    else if (!showing && m_hudState == HUDState::showingInput)
        setHudState(HUDState::transitioning);
}

void GlobalHotkeyManager::validateHUDTransition(HUDState from, HUDState to)
{
    const QString transition = stateName(from) + QStringLiteral(" -> ") + stateName(to);
    const bool invalid = (from == HUDState::showingInput && to == HUDState::showingOverlay) ||
                         (from == HUDState::showingOverlay && to == HUDState::showingInput) ||
                         (isPanelState(from) && to == HUDState::showingTranscription);
    if (invalid) {
        log(QStringLiteral("⚠️ INVALID HUD STATE TRANSITION: ") + transition);
        printStackTrace();
    }
    // This rule is wider than the one above: showingInput to showingOverlay breaks both and is
    // logged twice, while showingTranscription to showingInput breaks just this one. Setting a
    // showing state that is already set counts too.
    const auto isShowing = [](HUDState s) {
        return isPanelState(s) || s == HUDState::showingTranscription;
    };
    if (isShowing(from) && isShowing(to)) {
        log(QStringLiteral("⚠️ MISSING TRANSITIONING STATE: ") + transition);
        printStackTrace();
    }
}

void GlobalHotkeyManager::printStackTrace()
{
    log(QStringLiteral("📋 STACK TRACE:"));
    std::array<void*, 10> frames{};
    const int count = backtrace(frames.data(), int(frames.size()));
    // backtrace_symbols returns one allocated block, or null on failure, so a single free releases
    // the array together with its strings.
    char** symbols = backtrace_symbols(frames.data(), count);
    if (!symbols)
        return;
    for (int i = 2; i < count; ++i)
        log(QStringLiteral("   ") + QString::number(i) + QStringLiteral(": ") +
            QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
}

void GlobalHotkeyManager::post(const QString& name, const QVariantMap& userInfo)
{
    NotificationCenter::defaultCenter().post(name, userInfo);
}

void GlobalHotkeyManager::beginHUDDismissal()
{
    // Remembered because the state is already transitioning when the closure runs, and the kind of
    // panel decides which notification is posted.
    const HUDState from = m_hudState;
    setHudState(HUDState::transitioning);
    Scheduler::shared().after(0, this, [this, from] {
        if (from == HUDState::showingInput)
            post(HotkeyNotifications::dismissTextInputHUD());
        else if (from == HUDState::showingOverlay)
            post(HotkeyNotifications::dismissSelectedTextOverlay());
    });
}

void GlobalHotkeyManager::handleHotkeyAction(HotkeyAction action)
{
    log(QStringLiteral("🎯 Handling hotkey action: ") + hotkeyActionName(action));
    // A running recording is stopped by any hotkey action, whichever one it is.
    if (m_isRecording) {
        log(QStringLiteral("🎙️ Already recording, stopping recording"));
        stopTranscription();
        return;
    }
    if (m_hudState == HUDState::hidden || m_hudState == HUDState::transitioning) {
        switch (action) {
        case HotkeyAction::showSelectedText:
            log(QStringLiteral("📄 Action: Show Selected Text"));
            checkForSelectedText();
            return;
        case HotkeyAction::transcribe:
            log(QStringLiteral("🎙️ Action: Transcribe"));
            // The panel state is not touched on this path; the next hotkey stops the recording
            // through the m_isRecording check above.
            m_audioManager.setRecordingMode(RecordingMode::transcriptionOnly);
            m_audioManager.startRecording();
            return;
        }
    }
    // The press is spent on closing the panel: its own action is not carried out, and it takes
    // another press to run it.
    log(QStringLiteral("🎯 HUD is showing when hotkey pressed, dismissing it"));
    if (isPanelState(m_hudState))
        beginHUDDismissal();
}

void GlobalHotkeyManager::checkForSelectedText()
{
    const FrontmostApplication app = m_selection.frontmostApplication();
    const QString unknown = QStringLiteral("Unknown");
    log(QStringLiteral("📄 GlobalHotkeyManager: Checking for selected text in app: ") +
        (app.name.isEmpty() ? unknown : app.name) + QStringLiteral(" (") +
        (app.identifier.isEmpty() ? unknown : app.identifier) + QStringLiteral(")"));

    // One capture at a time: two would save and restore the clipboard over each other.
    if (within(m_captureStartedAt, kCaptureStaleAfter)) {
        log(QStringLiteral("📄 GlobalHotkeyManager: A selection capture is already running, waiting for it"));
        return;
    }
    // The stamp ages out after kCaptureStaleAfter, so a capture that never answers cannot block
    // later ones for good. The generation then keeps a late answer from clearing a newer capture's
    // stamp: answer 1 arriving while capture 2 runs leaves the stamp alone.
    m_captureStartedAt = now();
    const quint64 generation = ++m_captureGeneration;
    m_selection.captureSelectedText(this, [this, generation](const std::optional<QString>& text) {
        if (generation == m_captureGeneration)
            m_captureStartedAt.reset();
        QString returned = QStringLiteral("nil");
        if (text && Log::verbose())
            returned = u'"' + text->left(30) + QStringLiteral("...\"");
        else if (text)
            returned = QStringLiteral("text of ") + QString::number(text->size()) + QStringLiteral(" chars");
        log(QStringLiteral("📄 GlobalHotkeyManager: Selection service returned: ") + returned);
        showSelectionResult(text);
    });
}

bool GlobalHotkeyManager::hasPanelFor(const QString& notification)
{
    // The panel state says what is on screen: with nobody to show the panel, it stays hidden, so the next
    // hotkey acts instead of dismissing a panel that was never shown.
    if (NotificationCenter::defaultCenter().observerCount(notification) > 0)
        return true;
    log(QStringLiteral("📄 GlobalHotkeyManager: No panel answers ") + notification +
        QStringLiteral(", nothing is shown"));
    // Ends the transitioning state that an Fn tap began, without waiting for the timeout.
    setHudState(HUDState::hidden);
    return false;
}

void GlobalHotkeyManager::showSelectionResult(const std::optional<QString>& text)
{
    // The coordinator travels as a plain QObject pointer, so a receiver has to cast it back and
    // does not own it.
    const QVariant coordinator = QVariant::fromValue(static_cast<QObject*>(&m_audioManager));
    if (!hasPanelFor(!text || text->isEmpty() ? HotkeyNotifications::showTextInputHUD()
                                              : HotkeyNotifications::showSelectedTextOverlay()))
        return;
    if (!text || text->isEmpty()) {
        log(QStringLiteral("📄 GlobalHotkeyManager: No selected text found, showing text input HUD"));
        // Set before the post, so an observer that reads the state already finds the panel as
        // showing.
        setHudState(HUDState::showingInput);
        post(HotkeyNotifications::showTextInputHUD(),
             {{HotkeyNotifications::audioManagerKey(), coordinator}});
        return;
    }
    // Selected text may be a password or other secret: only its length is logged unless asked for.
    QString found = QStringLiteral("📄 GlobalHotkeyManager: Selected text found (") +
                    QString::number(text->size()) + QStringLiteral(" chars)");
    if (Log::verbose())
        found += QStringLiteral(": \"") + text->left(30) + QStringLiteral("...\"");
    log(found);
    setHudState(HUDState::showingOverlay);
    post(HotkeyNotifications::showSelectedTextOverlay(),
         {{HotkeyNotifications::selectedTextKey(), *text},
          {HotkeyNotifications::audioManagerKey(), coordinator}});
}

void GlobalHotkeyManager::toggleTranscription()
{
    if (m_isRecording) {
        log(QStringLiteral("🎙️ Control+Option pressed - Toggling transcription OFF"));
        stopTranscription();
    } else {
        log(QStringLiteral("🎙️ Control+Option pressed - Toggling transcription ON"));
        requestTranscriptionStart();
    }
}

void GlobalHotkeyManager::requestTranscriptionStart()
{
    if (m_isRecording) {
        log(QStringLiteral("🎙️ Already recording, not starting transcription"));
        return;
    }
    if (m_hudState == HUDState::hidden || m_hudState == HUDState::transitioning) {
        startTranscription();
        return;
    }
    log(QStringLiteral("🎙️ HUD is showing, dismissing before transcription"));
    if (isPanelState(m_hudState))
        beginHUDDismissal();
    Scheduler::shared().after(kStartDelay, this, [this] { startTranscription(); });
}

void GlobalHotkeyManager::startTranscription()
{
    // m_isRecording is not set here; it follows from the coordinator's signal. If a transition is
    // under way, the panel state waits for kStartDelay, and a panel that has opened by then keeps
    // its own state.
    log(QStringLiteral("🎙️ Starting transcription"));
    m_audioManager.setRecordingMode(RecordingMode::transcriptionOnly);
    m_audioManager.startRecording();
    if (m_hudState == HUDState::transitioning) {
        Scheduler::shared().after(kStartDelay, this, [this] {
            if (m_hudState != HUDState::hidden && m_hudState != HUDState::transitioning)
                return;
            log(QStringLiteral("🎙️ Setting HUD state to showingTranscription after transition delay"));
            enterShowingTranscription();
        });
    } else {
        enterShowingTranscription();
    }
    log(QStringLiteral(
        "🎙️ Transcription mode activated - press Control+Option again to stop recording"));
}

void GlobalHotkeyManager::enterShowingTranscription()
{
    setHudState(HUDState::showingTranscription);
    // With recording already under way, its end is handled by the isRecordingChanged connection
    // made in the constructor, so no timer is needed.
    if (m_isRecording)
        return;
    // A refused start (signed out) must not leave the state behind: Fn and Escape would do nothing.
    Scheduler::shared().after(kRecordingStartGrace, this, [this] {
        if (m_hudState != HUDState::showingTranscription || m_isRecording)
            return;
        log(QStringLiteral("🎙️ Recording did not start, returning HUD state to hidden"));
        setHudState(HUDState::hidden);
    });
}

void GlobalHotkeyManager::stopTranscription()
{
    if (!m_isRecording)
        return;
    log(QStringLiteral("🎙️ Stopping transcription"));
    // The flag drops first, so a hotkey or signal that arrives while the coordinator is stopping
    // does not stop it a second time. The recording mode is cleared after the stop, not before.
    setIsRecording(false);
    m_audioManager.stopRecording();
    m_audioManager.clearRecordingMode();
    if (m_hudState == HUDState::showingTranscription) {
        log(QStringLiteral("🎙️ Updating HUD state after stopping transcription"));
        log(QStringLiteral("🎙️ Directly setting state to hidden to avoid transition delays"));
        setHudState(HUDState::hidden);
        m_previousFlags = 0;
        Scheduler::shared().cancel(m_transitionTimeoutTimer);
        m_transitionTimeoutTimer = 0;
    }
    log(QStringLiteral("🎙️ Transcription mode deactivated and system ready for next hotkey"));
}

void GlobalHotkeyManager::handleTransitionTimeout()
{
    // The timer has fired, so its id is dropped before setHudState could cancel it. This is the
    // way out when a panel never reports closing or a capture never answers.
    m_transitionTimeoutTimer = 0;
    log(QStringLiteral("⚠️ HUD transition timeout occurred. Current state: ") + stateName(m_hudState));
    if (m_hudState == HUDState::transitioning) {
        log(QStringLiteral("🔄 Forcing HUD state reset to hidden due to timeout"));
        setHudState(HUDState::hidden);
    }
}

// The panel's own report finishes a dismissal ahead of the timeout. Clearing the hotkey bits makes
// modifiers that are still down count as a new press at the next change; bits outside the mask
// stay as remembered.
void GlobalHotkeyManager::handleTextInputHUDDidHide()
{
    Scheduler::shared().cancel(m_transitionTimeoutTimer);
    m_transitionTimeoutTimer = 0;
    setHudState(HUDState::hidden);
    m_previousFlags &= ~KeyFlags::hotkeyMask;
}
