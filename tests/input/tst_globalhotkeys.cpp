/*
 * Feeds scripted key events to a real GlobalHotkeyManager and checks what it does through fake
 * recording and selection objects, captured notifications and captured log lines. A test normally
 * sets the configuration, plays a script with type(), then compares counters, posted names and the
 * panel state; the manager reaches the events through a fake listener handed out by a factory.
 * Time is a manually advanced clock, so debounces, timeouts and watchdog periods pass only when a
 * test moves it. init() rebuilds the whole set of objects before every test function and data row,
 * and cleanup() takes it down in dependency order.
 */
#include "defaults/UserDefaults.h"
#include "input/GlobalHotkeyManager.h"
#include "input/HotkeyNotifications.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"

#include "HotkeyFakes.h"
#include "LogCapture.h"
#include "TestServices.h"

#include <QtTest>

#include <memory>

using HUDState = GlobalHotkeyManager::HUDState;
// QTest keeps data-table columns by meta type, so these two types need one before addColumn and
// QFETCH can carry them.
Q_DECLARE_METATYPE(KeyCombo)
Q_DECLARE_METATYPE(std::optional<QString>)

// The hotkey dispatch and panel state, driven by a fed key listener on virtual time.
class GlobalHotkeysTest : public QObject
{
    Q_OBJECT

private:
    // Installed as the shared scheduler in init(). Nothing delayed runs until advance() or
    // runDue() is called on it.
    std::unique_ptr<ManualScheduler> m_scheduler;
    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<FakeRecordingCoordinator> m_audio;
    std::unique_ptr<FakeSelectedTextCapture> m_selection;
    // Context object for the notification subscriptions. Destroying it ends them, which is how one
    // test plays the case where no panel is listening.
    std::unique_ptr<QObject> m_observer;
    // The notifications seen since the last clear, in order of arrival. Tests compare the full
    // list, so an extra notification fails as surely as a missing one.
    QList<Notification> m_posted;
    // The listeners in order of creation. The manager owns them, so these are guarded pointers: an
    // entry turns null once the manager destroys its listener, which the watchdog test relies on.
    QList<QPointer<FakeKeyListener>> m_listeners;
    // Copied into a listener when the factory creates it. Setting or clearing it therefore affects
    // only the next listener, not the one already running.
    std::optional<Error> m_listenerRefusal;
    std::unique_ptr<GlobalHotkeyManager> m_manager;
    // The modifier word after the latest scripted change, sent along with every event. It persists
    // between type() calls, so modifiers left down by one script are still held in the next.
    quint64 m_flags = 0;

    // Builds the manager on top of the existing fakes, which it takes by reference and which must
    // outlive it. The factory runs during construction and again whenever the watchdog needs a new
    // listener, so it reads the members at call time.
    void makeManager()
    {
        m_manager = std::make_unique<GlobalHotkeyManager>(
            *m_audio, *m_selection,
            [this]() -> std::unique_ptr<KeyListener> {
                auto listener = std::make_unique<FakeKeyListener>();
                listener->refusal = m_listenerRefusal;
                // The address is noted before ownership leaves with the return; moving a
                // unique_ptr does not move the object it points to.
                m_listeners << listener.get();
                return listener;
            },
            *m_hotkeys);
    }

    // The newest listener, or null when none was made or the newest has already been destroyed.
    FakeKeyListener* listener() const { return m_listeners.isEmpty() ? nullptr : m_listeners.last().data(); }

    // Emits one event carrying the current m_flags. A failed check here is recorded but returns
    // only from this helper, so the calling script goes on to its next step.
    void send(KeyEvent::Type type, qint64 keyCode, bool repeat = false)
    {
        QVERIFY(listener());
        Q_EMIT listener()->keyEvent(KeyEvent{type, keyCode, m_flags, repeat});
    }

    // Types a script of space-separated steps: "ctrl+" / "ctrl-" press and release a modifier (ctrl, alt,
    // shift, super, fn; "lock" only sets the Caps Lock bit), "K+" / "K-" a key (A, B, C, K, T, esc, caps),
    // "click" a pointer button, "wait:0.2" lets time pass.
    void type(const QString& script)
    {
        // Each name maps to its bit in the flags word and the key code reported with the change.
        // "lock" shares code 57 with "caps" below, but "lock" changes the flags while "caps" is an
        // ordinary key press that leaves them alone.
        static const QHash<QString, std::pair<quint64, qint64>> modifiers = {
            {QStringLiteral("ctrl"), {KeyFlags::control, 59}},
            {QStringLiteral("alt"), {KeyFlags::option, 58}},
            {QStringLiteral("shift"), {KeyFlags::shift, 56}},
            {QStringLiteral("super"), {KeyFlags::command, 55}},
            {QStringLiteral("fn"), {KeyFlags::fn, 63}},
            {QStringLiteral("lock"), {KeyFlags::capsLock, 57}},
        };
        static const QHash<QString, qint64> keys = {
            {QStringLiteral("A"), 0},     {QStringLiteral("B"), 11}, {QStringLiteral("C"), 8},
            {QStringLiteral("K"), 40},    {QStringLiteral("T"), 17}, {QStringLiteral("esc"), 53},
            {QStringLiteral("caps"), 57},
        };
        // An empty script yields no steps and sends nothing, which the "nothing typed" row uses.
        for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
            if (step.startsWith(u"wait:")) {
                // Skipping the five characters of "wait:" leaves the number, so "wait:0.2"
                // advances the clock by 0.2.
                m_scheduler->advance(step.mid(5).toDouble());
                continue;
            }
            if (step == u"click") {
                // A pointer button has no key code, hence -1, and it leaves the held modifiers as
                // they were.
                send(KeyEvent::Type::otherInput, -1);
                continue;
            }
            const QString name = step.chopped(1);
            // Besides "+" and "-", a step may end in "*": a key-down flagged as auto-repeat, as in
            // "K*".
            const bool down = step.endsWith(u'+') || step.endsWith(u'*');
            if (modifiers.contains(name)) {
                const auto [bit, code] = modifiers.value(name);
                // The word is updated before the event goes out, so the event carries the state
                // after the change. "ctrl+ alt+ alt- ctrl-" sends control, then control with
                // option, then control, then no modifiers.
                m_flags = down ? (m_flags | bit) : (m_flags & ~bit);
                send(KeyEvent::Type::flagsChanged, code);
            } else {
                QVERIFY2(keys.contains(name), qPrintable(step));
                send(down ? KeyEvent::Type::keyDown : KeyEvent::Type::keyUp, keys.value(name),
                     step.endsWith(u'*'));
            }
            // Runs work that is already due without moving the clock. The manager posts dismissals
            // from the main loop rather than from the key handler, so without this they would not
            // have arrived when the script ends.
            m_scheduler->runDue();
        }
    }

    QStringList postedNames() const
    {
        QStringList names;
        for (const auto& n : m_posted)
            names << n.name;
        return names;
    }

    // Switches the entry at index 1, the dictation hotkey that Control+Alt triggers by default.
    // With it disabled, the same chord falls through to the built-in toggle, which shows a
    // transcription panel state. The list is changed as a copy and set back as a whole, and only
    // if the value differs.
    void setTranscribeEnabled(bool enabled)
    {
        const auto transcribe = m_hotkeys->hotkeyConfigurations()[1];
        if (transcribe.isEnabled != enabled) {
            auto list = m_hotkeys->hotkeyConfigurations();
            list[1].isEnabled = enabled;
            m_hotkeys->setHotkeyConfigurations(list);
        }
    }

    // Appends transcription hotkeys after the existing ones, so the default hotkeys stay active
    // beside them. With no combinations the same list is set again.
    void addConfigurations(const QList<KeyCombo>& combos)
    {
        auto list = m_hotkeys->hotkeyConfigurations();
        for (const KeyCombo& combo : combos)
            list << HotkeyConfiguration::create(HotkeyAction::transcribe, combo);
        m_hotkeys->setHotkeyConfigurations(list);
    }

    // Brings the panel state to `state` the way a user would.
    void reach(HUDState state)
    {
        switch (state) {
        case HUDState::hidden:
            break;
        case HUDState::showingInput:
        case HUDState::showingOverlay:
            // The answer is an optional inside an optional: the outer one says that a capture is
            // answered at once, the inner one whether there is a selection. An engaged outer with
            // an empty inner opens the input panel, "picked" opens the overlay.
            m_selection->immediateAnswer = state == HUDState::showingInput
                                               ? std::optional<QString>()
                                               : std::optional<QString>(QStringLiteral("picked"));
            type(QStringLiteral("fn+ fn-"));
            // Later captures stay pending again until the test calls answer().
            m_selection->immediateAnswer.reset();
            break;
        case HUDState::showingTranscription:
            // The configured hotkey records without a panel state, so only the built-in toggle can
            // lead here. The entry stays disabled for the rest of the test, and the manager is
            // left recording.
            setTranscribeEnabled(false);
            type(QStringLiteral("ctrl+ alt+ alt- ctrl-"));
            break;
        case HUDState::transitioning:
            type(QStringLiteral("fn+ fn-"));
            break;
        }
        QCOMPARE(m_manager->hudState(), state);
        // Moves past the debounce intervals, so that the test's first tap is not swallowed as a
        // repeat of the one that got here.
        m_scheduler->advance(1.0);
        // Drops the notification that opened the panel, so that later comparisons see only what
        // the test itself causes.
        m_posted.clear();
    }

private Q_SLOTS:
    // QtTest calls this before every test function and every data row. The shared scheduler,
    // notification center and defaults are in place before the objects built after them can look
    // for them, and the manager comes last because it takes references to the rest.
    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(m_scheduler.get());
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_defaults = std::make_unique<UserDefaults>(
            TestServices::scratchDir(QStringLiteral("globalhotkeys")) + QStringLiteral("/talvo.conf"));
        UserDefaults::setShared(m_defaults.get());
        // Without this value the first Fn tap would count as the setup press and would not act as
        // a normal tap during the key test. Tests about the first press remove it again.
        m_defaults->setValue(QStringLiteral("fnKeySetupComplete"), true);
        m_hotkeys = std::make_unique<HotkeyManager>(*m_defaults);
        m_audio = std::make_unique<FakeRecordingCoordinator>();
        m_selection = std::make_unique<FakeSelectedTextCapture>();
        m_observer = std::make_unique<QObject>();
        // These are the notifications the manager sends out. The ones that go the other way, such
        // as textInputHUDDidHide, are posted by the tests themselves and do not land in m_posted.
        for (const QString& name :
             {HotkeyNotifications::showTextInputHUD(), HotkeyNotifications::showSelectedTextOverlay(),
              HotkeyNotifications::dismissTextInputHUD(), HotkeyNotifications::dismissSelectedTextOverlay(),
              HotkeyNotifications::fnKeySetupComplete(), HotkeyNotifications::fnKeyTestTapped(),
              HotkeyNotifications::hotkeyListenerUnavailable()})
            m_center->observe(name, m_observer.get(), [this](const Notification& n) { m_posted << n; });
        // One test object serves all functions and rows, so modifiers left held by the previous
        // script would otherwise leak into the next one.
        m_flags = 0;
        m_listenerRefusal.reset();
        makeManager();
    }

    // Runs after every test and row, also after a failed one. The manager goes first because it
    // refers to the fakes and the hotkey list, and each shared pointer is cleared before its
    // object is destroyed so that it never dangles.
    void cleanup()
    {
        m_manager.reset();
        m_listeners.clear();
        m_posted.clear();
        m_observer.reset();
        m_selection.reset();
        m_audio.reset();
        m_hotkeys.reset();
        UserDefaults::setShared(nullptr);
        m_defaults.reset();
        NotificationCenter::setDefaultCenter(nullptr);
        m_center.reset();
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    // "starts" counts recordings begun, "captures" counts lookups of the selected text, and
    // "state" is the panel state once the script has ended. "extra" is added to the default
    // hotkeys.
    void modifierChordsActOnlyAsTaps_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("transcribeEnabled");
        QTest::addColumn<QList<KeyCombo>>("extra");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("captures");
        QTest::addColumn<HUDState>("state");
        const QList<KeyCombo> none;
        QTest::newRow("Control+Alt tap starts dictation")
            << "ctrl+ alt+ alt- ctrl-" << true << none << 1 << 0 << HUDState::hidden;
        QTest::newRow("release order does not matter")
            << "alt+ ctrl+ alt- ctrl-" << true << none << 1 << 0 << HUDState::hidden;
        QTest::newRow("Control+Alt+T is a desktop shortcut")
            << "ctrl+ alt+ T+ T- alt- ctrl-" << true << none << 0 << 0 << HUDState::hidden;
        QTest::newRow("a click while held is no tap")
            << "ctrl+ alt+ click alt- ctrl-" << true << none << 0 << 0 << HUDState::hidden;
        QTest::newRow("nothing acts before the release")
            << "ctrl+ alt+" << true << none << 0 << 0 << HUDState::hidden;
        QTest::newRow("Control alone") << "ctrl+ ctrl-" << true << none << 0 << 0 << HUDState::hidden;
        // The next three rows separate the key from its flag. A Caps Lock press between the
        // chord's press and release spoils the tap, a press before the chord does not, and the bit
        // being set throughout the chord does not stop it from matching.
        QTest::newRow("Caps Lock pressed inside the chord is another key")
            << "ctrl+ alt+ caps+ caps- alt- ctrl-" << true << none << 0 << 0 << HUDState::hidden;
        QTest::newRow("Caps Lock pressed before the chord")
            << "caps+ caps- ctrl+ alt+ alt- ctrl-" << true << none << 1 << 0 << HUDState::hidden;
        QTest::newRow("the Caps Lock bit in the flags word is not a modifier")
            << "lock+ ctrl+ alt+ alt- ctrl- lock-" << true << none << 1 << 0 << HUDState::hidden;
        // The state is transitioning because no immediate answer is set: the capture has begun and
        // nobody has told the manager the result.
        QTest::newRow("Fn tap looks for the selection")
            << "fn+ fn-" << true << none << 0 << 1 << HUDState::transitioning;
        QTest::newRow("Fn+C (Right Control+C) is a shortcut")
            << "fn+ C+ C- fn-" << true << none << 0 << 0 << HUDState::hidden;
        QTest::newRow("Fn with Super is no Fn tap")
            << "fn+ super+ super- fn-" << true << none << 0 << 0 << HUDState::hidden;
        QTest::newRow("disabled transcription: the built-in toggle")
            << "ctrl+ alt+ alt- ctrl-" << false << none << 1 << 0 << HUDState::showingTranscription;
        // Transcription is enabled here, yet the extra Shift keeps the chord from matching the
        // configured hotkey, so the built-in toggle takes it and the panel state shows.
        QTest::newRow("Shift+Control+Alt: the built-in toggle")
            << "shift+ ctrl+ alt+ alt- ctrl- shift-" << true << none << 1 << 0
            << HUDState::showingTranscription;
        // The script ends with K still held, so the one start proves that a hotkey with a key acts
        // on the press, unlike a modifier chord, which waits for the release.
        QTest::newRow("configured key hotkey fires at its key-down")
            << "super+ K+" << true << QList<KeyCombo>{{40, KeyFlags::command, {}}} << 1 << 0
            << HUDState::hidden;
        QTest::newRow("auto-repeat does not fire again")
            << "super+ K+ K* K* K* K- super-" << true << QList<KeyCombo>{{40, KeyFlags::command, {}}} << 1
            << 0 << HUDState::hidden;
        QTest::newRow("a key without modifiers never fires")
            << "K+ K- K+ K-" << true << QList<KeyCombo>{{40, 0, {}}} << 0 << 0 << HUDState::hidden;
        // Key code -1 marks a combination without a key. It follows the same rule as Control+Alt
        // and acts only once it is released untouched.
        QTest::newRow("a modifier-only configuration acts on its tap")
            << "shift+ super+ shift- super-" << true
            << QList<KeyCombo>{{-1, KeyFlags::shift | KeyFlags::command, {}}} << 1 << 0 << HUDState::hidden;
    }

    void modifierChordsActOnlyAsTaps()
    {
        QFETCH(QString, script);
        QFETCH(bool, transcribeEnabled);
        QFETCH(QList<KeyCombo>, extra);
        QFETCH(int, starts);
        QFETCH(int, captures);
        QFETCH(HUDState, state);
        // The configuration has to be in place before typing, since the chord is matched against
        // the list as it stands then.
        setTranscribeEnabled(transcribeEnabled);
        addConfigurations(extra);
        type(script);
        QCOMPARE(m_audio->starts, starts);
        QCOMPARE(m_selection->captures, captures);
        QCOMPARE(m_manager->hudState(), state);
        // Only rows that start a recording have a first mode to look at; first() on an empty list
        // is not allowed.
        if (starts > 0)
            QCOMPARE(m_audio->modesAtStart.first(), std::optional(RecordingMode::transcriptionOnly));
    }

    // Moving the dictation entry to Shift+Super leaves Control+Alt without any action. This
    // differs from disabling the entry, where the built-in toggle still answers to Control+Alt.
    void aReassignedDictationHotkeyRetiresControlAlt()
    {
        auto list = m_hotkeys->hotkeyConfigurations();
        list[1].keyCombo = KeyCombo{-1, KeyFlags::shift | KeyFlags::command, {}};
        m_hotkeys->setHotkeyConfigurations(list);
        type(QStringLiteral("ctrl+ alt+ alt- ctrl-"));
        QCOMPARE(m_audio->starts, 0);
        type(QStringLiteral("shift+ super+ super- shift-"));
        QCOMPARE(m_audio->starts, 1);
    }

    void aSecondTapStopsDictation_data()
    {
        QTest::addColumn<bool>("transcribeEnabled");
        QTest::newRow("configured hotkey") << true;
        QTest::newRow("built-in toggle") << false;
    }

    void aSecondTapStopsDictation()
    {
        QFETCH(bool, transcribeEnabled);
        setTranscribeEnabled(transcribeEnabled);
        type(QStringLiteral("ctrl+ alt+ alt- ctrl-"));
        QVERIFY(m_manager->isRecording());
        // Too soon after the first: the toggle's debounce swallows it.
        if (!transcribeEnabled) {
            type(QStringLiteral("ctrl+ alt+ alt- ctrl-"));
            QVERIFY(m_manager->isRecording());
        }
        // The swallowed tap took no virtual time, so this one comes 0.3 after the first in both
        // rows and counts as the stop.
        type(QStringLiteral("wait:0.3 ctrl+ alt+ alt- ctrl-"));
        QVERIFY(!m_manager->isRecording());
        QCOMPARE(m_audio->stops, 1);
        QCOMPARE(m_audio->recordingMode(), std::nullopt);
        QCOMPARE(m_manager->hudState(), HUDState::hidden);
    }

    // The 40-character row also feeds the log check for the length. An empty string is a separate
    // row from no selection at all, and both must open the input panel.
    void theSelectionDecidesWhichPanelOpens_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QString>("notification");
        QTest::addColumn<HUDState>("state");
        QTest::newRow("40 characters")
            << std::optional(QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD"))
            << HotkeyNotifications::showSelectedTextOverlay() << HUDState::showingOverlay;
        QTest::newRow("empty text") << std::optional(QString()) << HotkeyNotifications::showTextInputHUD()
                                    << HUDState::showingInput;
        QTest::newRow("no selection")
            << std::optional<QString>() << HotkeyNotifications::showTextInputHUD() << HUDState::showingInput;
    }

    void theSelectionDecidesWhichPanelOpens()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(QString, notification);
        QFETCH(HUDState, state);
        LogCapture log;
        type(QStringLiteral("fn+ fn-"));
        // The tap only starts the capture. The panel is chosen when the answer arrives, so the
        // test supplies it by hand.
        QVERIFY(m_selection->pending());
        m_selection->answer(text);
        QCOMPARE(postedNames(), QStringList{notification});
        QCOMPARE(m_manager->hudState(), state);
        const QVariantMap info = m_posted.first().userInfo;
        // The panel gets the very coordinator the manager works with, so the pointers must be
        // equal.
        QCOMPARE(info.value(HotkeyNotifications::audioManagerKey()).value<QObject*>(), m_audio.get());
        QVERIFY(log.contains(
            QStringLiteral("📄 GlobalHotkeyManager: Checking for selected text in app: Kate (kate)")));
        if (state == HUDState::showingOverlay) {
            QCOMPARE(info.value(HotkeyNotifications::selectedTextKey()).toString(), *text);
            // The selection may be a secret: without verbose logging only its length reaches the log.
            QVERIFY(log.contains(QStringLiteral("📄 GlobalHotkeyManager: Selected text found (40 chars)")));
            QVERIFY(!log.contains(text->left(10)));
        }
    }

    void withoutAPanelTheFirstDictationTapActs_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<bool>("panelFails");
        QTest::newRow("no panel, no selection") << std::optional<QString>() << false;
        QTest::newRow("no panel, selected text") << std::optional(QStringLiteral("picked")) << false;
        QTest::newRow("a panel that cannot show") << std::optional<QString>() << true;
    }

    // If nobody shows the panel, the manager must fall back to hidden. Were it to keep a showing
    // state, the first Control+Alt tap would go into closing a panel that is not there instead of
    // starting dictation.
    void withoutAPanelTheFirstDictationTapActs()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(bool, panelFails);
        // Drops all subscribers, so that the show notification reaches nobody unless the row adds
        // the failing panel.
        m_observer.reset();
        // Stands for a panel that reports itself hidden from inside the handling of the show
        // notification, before the manager's post has returned.
        QObject failingPanel;
        if (panelFails)
            m_center->observe(
                HotkeyNotifications::showTextInputHUD(), &failingPanel,
                [this](const Notification&) { m_center->post(HotkeyNotifications::textInputHUDDidHide()); });
        type(QStringLiteral("fn+ fn-"));
        m_selection->answer(text);
        QCOMPARE(m_manager->hudState(), HUDState::hidden);
        type(QStringLiteral("wait:0.3 ctrl+ alt+ alt- ctrl-"));
        QCOMPARE(m_audio->starts, 1);
        QVERIFY(m_manager->isRecording());
    }

    // The setting is changed after the manager was built and still takes effect, so it is read
    // when needed. The 40-character text is cut to its first 30 characters, up to "t", followed by
    // three dots.
    void verboseLoggingShowsTheStartOfTheSelection()
    {
        m_defaults->setValue(QStringLiteral("verboseLogging"), true);
        LogCapture log;
        m_selection->immediateAnswer =
            std::optional(QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD"));
        type(QStringLiteral("fn+ fn-"));
        QVERIFY(log.contains(QStringLiteral(
            "📄 GlobalHotkeyManager: Selected text found (40 chars): \"0123456789abcdefghijklmnopqrst...\"")));
    }

    // The first tap opens the panel at time 0, the tap at 0.05 is ignored, and the one at 0.1
    // closes the panel. The ignored tap does not restart the interval; otherwise the third would
    // come only 0.05 after it and be swallowed too.
    void aSecondFnTapWithinADebounceIsIgnored()
    {
        m_selection->immediateAnswer = std::optional<QString>();
        type(QStringLiteral("fn+ fn-"));
        QCOMPARE(m_manager->hudState(), HUDState::showingInput);
        m_posted.clear();
        type(QStringLiteral("wait:0.05 fn+ fn-"));
        QCOMPARE(m_manager->hudState(), HUDState::showingInput);
        QVERIFY(m_posted.isEmpty());
        type(QStringLiteral("wait:0.05 fn+ fn-"));
        QCOMPARE(m_manager->hudState(), HUDState::transitioning);
        QCOMPARE(postedNames(), QStringList{HotkeyNotifications::dismissTextInputHUD()});
        // The closing tap does not look for a selection again.
        QCOMPARE(m_selection->captures, 1);
    }

    // The taps come at 0, 0.2 and 0.4, too far apart for the debounce to drop them. It is the
    // unanswered capture that holds the later ones back, and its answer then opens a single
    // overlay.
    void oneCaptureAtATime()
    {
        type(QStringLiteral("fn+ fn- wait:0.2 fn+ fn- wait:0.2 fn+ fn-"));
        QCOMPARE(m_selection->captures, 1);
        m_selection->answer(QStringLiteral("x"));
        QCOMPARE(postedNames(), QStringList{HotkeyNotifications::showSelectedTextOverlay()});
        QCOMPARE(m_manager->hudState(), HUDState::showingOverlay);
    }

    void fnOpensNothingWhileRecording()
    {
        // Set on the coordinator directly, so the manager has to notice a recording that no hotkey
        // of its own started.
        m_audio->setRecording(true);
        type(QStringLiteral("fn+ fn-"));
        QCOMPARE(m_selection->captures, 0);
        QCOMPARE(m_manager->hudState(), HUDState::hidden);
    }

    void closingKeysDismissWhatIsShown_data()
    {
        QTest::addColumn<HUDState>("from");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("dismissal");
        QTest::newRow("Escape closes the panel")
            << HUDState::showingInput << "esc+ esc-" << HotkeyNotifications::dismissTextInputHUD();
        QTest::newRow("Escape closes the overlay")
            << HUDState::showingOverlay << "esc+ esc-" << HotkeyNotifications::dismissSelectedTextOverlay();
        QTest::newRow("Fn closes the panel")
            << HUDState::showingInput << "fn+ fn-" << HotkeyNotifications::dismissTextInputHUD();
        QTest::newRow("the transcription hotkey closes the overlay without recording")
            << HUDState::showingOverlay << "ctrl+ alt+ alt- ctrl-"
            << HotkeyNotifications::dismissSelectedTextOverlay();
    }

    void closingKeysDismissWhatIsShown()
    {
        QFETCH(HUDState, from);
        QFETCH(QString, script);
        QFETCH(QString, dismissal);
        reach(from);
        // The dismissal is posted from the main loop, not from inside the key handling.
        const auto beforeLoop = m_center->observe(dismissal, m_observer.get(), [this](const Notification&) {
            // By the time the dismissal is delivered the state has already left the showing one,
            // so a panel reacting to it sees a manager that is waiting for it to hide.
            QCOMPARE(m_manager->hudState(), HUDState::transitioning);
        });
        type(script);
        QCOMPARE(postedNames(), QStringList{dismissal});
        QCOMPARE(m_audio->starts, 0);
        m_center->removeObserver(beforeLoop);
        // Plays the panel's part: the report that it has hidden is what ends the transition. The
        // overlay rows finish on this notification as well.
        m_center->post(HotkeyNotifications::textInputHUDDidHide());
        QCOMPARE(m_manager->hudState(), HUDState::hidden);
    }

    // Unlike the panels, a transcription needs no report of hiding: Escape stops the recording and
    // the state is hidden at once.
    void escapeStopsAToggledTranscription()
    {
        reach(HUDState::showingTranscription);
        type(QStringLiteral("esc+ esc-"));
        QVERIFY(!m_manager->isRecording());
        QCOMPARE(m_audio->stops, 1);
        QCOMPARE(m_manager->hudState(), HUDState::hidden);
    }

    void theToggleWaitsForThePanelToClose()
    {
        // Makes the chord reach the built-in toggle, the path that closes an open panel and then
        // goes on to record. The configured hotkey would only close it.
        setTranscribeEnabled(false);
        reach(HUDState::showingInput);
        type(QStringLiteral("ctrl+ alt+ alt- ctrl-"));
        QCOMPARE(postedNames(), QStringList{HotkeyNotifications::dismissTextInputHUD()});
        QCOMPARE(m_audio->starts, 0);
        // The sequence runs on timers, with no report from the panel: the dismissal at 0, the
        // recording at 0.1 while still transitioning, and the transcription state at 0.2.
        m_scheduler->advance(0.1);
        QCOMPARE(m_audio->starts, 1);
        QCOMPARE(m_manager->hudState(), HUDState::transitioning);
        m_scheduler->advance(0.1);
        QCOMPARE(m_manager->hudState(), HUDState::showingTranscription);
        QVERIFY(m_manager->isRecording());
    }

    void aTransitionNobodyEndsTimesOut()
    {
        LogCapture log;
        reach(HUDState::showingInput);
        type(QStringLiteral("esc+ esc-"));
        // The test never reports the panel as hidden, so only the timeout can end the transition.
        // At 0.49 it still holds, and the last 0.01 brings it to 0.5, where the state falls back
        // to hidden.
        m_scheduler->advance(0.49);
        QCOMPARE(m_manager->hudState(), HUDState::transitioning);
        m_scheduler->advance(0.01);
        QCOMPARE(m_manager->hudState(), HUDState::hidden);
        QCOMPARE(
            log.count(QStringLiteral("⚠️ HUD transition timeout occurred. Current state: transitioning")),
            1);
    }

    void thePanelHidingClearsTheHeldModifiers()
    {
        reach(HUDState::showingInput);
        // Set by hand because the word holds more than type() would put together. Hiding the panel
        // must clear the 0x8C0000 part of the stored flags and keep the low 0x000101.
        m_flags = 0x8C0101;
        send(KeyEvent::Type::flagsChanged, 59);
        m_center->post(HotkeyNotifications::textInputHUDDidHide());
        QCOMPARE(m_manager->hudState(), HUDState::hidden);
        QCOMPARE(m_manager->previousFlags(), quint64(0x000101));
    }

    void aRecordingThatDidNotStartLeavesNoStateBehind_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("refused when signed out") << true;
        QTest::newRow("ended by itself") << false;
    }

    // The toggle shows its state before it knows that the recording runs. A refused start sends no
    // change to react to, so the state is withdrawn when the grace period is over; a recording
    // that ends by itself withdraws it at once.
    void aRecordingThatDidNotStartLeavesNoStateBehind()
    {
        QFETCH(bool, refused);
        // Has to be decided before the chord, since the start is attempted while the script runs.
        m_audio->signedIn = !refused;
        setTranscribeEnabled(false);
        type(QStringLiteral("ctrl+ alt+ alt- ctrl-"));
        QCOMPARE(m_manager->hudState(), HUDState::showingTranscription);
        if (refused)
            m_scheduler->advance(GlobalHotkeyManager::kRecordingStartGrace);
        else
            m_audio->setRecording(false);
        QCOMPARE(m_manager->hudState(), HUDState::hidden);
        // Fn works again at once.
        m_selection->immediateAnswer = std::optional<QString>();
        type(QStringLiteral("fn+ fn-"));
        QCOMPARE(m_manager->hudState(), HUDState::showingInput);
    }

    // The hotkey looks at whether anything is being recorded, not at who started it or in which
    // mode. The tap therefore stops the meeting instead of starting a dictation, and the mode is
    // cleared with it.
    void anyRecordingStopsOnTheHotkey()
    {
        // A meeting recording started elsewhere.
        m_audio->setRecordingMode(RecordingMode::meetingTranscription);
        m_audio->setRecording(true);
        type(QStringLiteral("ctrl+ alt+ alt- ctrl-"));
        QCOMPARE(m_audio->stops, 1);
        QCOMPARE(m_audio->starts, 0);
        QCOMPARE(m_audio->recordingMode(), std::nullopt);
    }

    void showingOverAShowingStateIsLogged()
    {
        reach(HUDState::showingTranscription);
        // Opened after reach(), so the count covers only the direct call below. That call skips
        // the transitioning state in between, which is logged but does not change the state.
        LogCapture log;
        m_manager->startTranscription();
        QCOMPARE(log.count(QStringLiteral(
                     "⚠️ MISSING TRANSITIONING STATE: showingTranscription -> showingTranscription")),
                 1);
        QVERIFY(log.contains(QStringLiteral("📋 STACK TRACE:")));
        QCOMPARE(m_manager->hudState(), HUDState::showingTranscription);
    }

    void learningRecordsTheTypedCombination_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<KeyCombo>("learned");
        // Control is let go first, yet both modifiers are learned: the result is the whole set
        // that was held, not what was left at the last release.
        QTest::newRow("Control+Alt at the release of the last modifier")
            << "ctrl+ alt+ ctrl- alt-" << KeyCombo{-1, KeyFlags::control | KeyFlags::option, {}};
        QTest::newRow("Control+Shift+K with the modifiers held at its key-down")
            << "ctrl+ shift+ K+ shift- ctrl- K-" << KeyCombo{40, KeyFlags::control | KeyFlags::shift, {}};
        // The first key becomes the main one and later ones go into the list. A has key code 0, so
        // 0 is a real key and only -1 can mean that there is none.
        QTest::newRow("two keys") << "super+ A+ B+ A- B- super-" << KeyCombo{0, KeyFlags::command, {11}};
        QTest::newRow("Super alone, once the person says yes")
            << "super+ super-" << KeyCombo{-1, KeyFlags::command, {}};
    }

    void learningRecordsTheTypedCombination()
    {
        QFETCH(QString, script);
        QFETCH(KeyCombo, learned);
        // Learning the transcription hotkey again, so its own combination is no conflict.
        m_hotkeys->setCurrentLearningConfig(m_hotkeys->hotkeyConfigurations()[1]);
        // The entry to replace is named first, then learning is switched on, which makes the
        // listener take hold of the whole keyboard.
        m_hotkeys->setIsRecordingHotkey(true);
        QVERIFY(listener()->capturing);
        type(script);
        // A lone modifier waits for the person's answer, with the keyboard free for it.
        const bool lone = learned.keyCode == KeyCodes::none && qPopulationCount(learned.modifiers) == 1;
        QCOMPARE(m_hotkeys->pendingLoneModifier().has_value(), lone);
        if (lone) {
            QVERIFY(!listener()->capturing);
            // Until the question is answered the old combination stays in force.
            QCOMPARE(m_hotkeys->hotkeyConfigurations()[1].keyCombo,
                     HotkeyManager::defaultConfigurations()[1].keyCombo);
            m_hotkeys->answerLoneModifier(true);
        }
        QVERIFY(!m_hotkeys->isRecordingHotkey());
        QVERIFY(!listener()->capturing);
        QCOMPARE(m_hotkeys->hotkeyConfigurations()[1].keyCombo, learned);
        // Nothing acted while learning.
        QCOMPARE(m_audio->starts, 0);
        QCOMPARE(m_selection->captures, 0);
    }

    // Learning holds the whole keyboard: what typing produces is not taken as a hotkey, and Escape gives the
    // keyboard back without changing any hotkey.
    void typingIsNotLearnedAndEscapeEndsLearning_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("a capital letter") << "shift+ K+ K- shift-";
        QTest::newRow("a lone Shift tap") << "shift+ shift-";
        QTest::newRow("a letter alone") << "K+ K-";
        QTest::newRow("nothing typed") << "";
    }

    // Shift with a letter, Shift alone and a bare letter are all ordinary typing, so learning must
    // still be running after the script. Escape then ends it, releases the keyboard and leaves the
    // list equal to the copy taken before.
    void typingIsNotLearnedAndEscapeEndsLearning()
    {
        QFETCH(QString, script);
        const QList<HotkeyConfiguration> before = m_hotkeys->hotkeyConfigurations();
        m_hotkeys->setCurrentLearningConfig(before[1]);
        m_hotkeys->setIsRecordingHotkey(true);
        type(script);
        QVERIFY(m_hotkeys->isRecordingHotkey());
        QVERIFY(listener()->capturing);
        type(QStringLiteral("esc+ esc-"));
        QVERIFY(!m_hotkeys->isRecordingHotkey());
        QVERIFY(!m_hotkeys->currentLearningConfig());
        QVERIFY(!listener()->capturing);
        QCOMPARE(m_hotkeys->hotkeyConfigurations(), before);
        QCOMPARE(m_audio->starts, 0);
    }

    void theFirstFnPressIsReportedOnce()
    {
        // Puts the manager back to the state before the first Fn press. The report comes on the
        // press itself, so the script can stop at "fn+".
        m_defaults->remove(QStringLiteral("fnKeySetupComplete"));
        type(QStringLiteral("fn+"));
        QCOMPARE(postedNames(), QStringList{HotkeyNotifications::fnKeySetupComplete()});
        QVERIFY(m_defaults->boolValue(QStringLiteral("fnKeySetupComplete")));
        // The wait takes the second tap out of the debounce, so a missing second report is due to
        // the stored value and not to a swallowed tap.
        type(QStringLiteral("fn- wait:1 fn+ fn-"));
        QCOMPARE(postedNames().count(HotkeyNotifications::fnKeySetupComplete()), 1);
    }

    // The first-run guide's key test waits for a tap: while it is shown no tap opens a panel over the
    // guide, the second one neither (the guide may be waiting for the speech model). Once it has gone, the
    // first tap opens the panel, also when the guide was finished without a tap.
    void whileTheKeyTestIsShownNoTapOpensAPanel_data()
    {
        QTest::addColumn<bool>("tappedOnThePage");
        QTest::newRow("tapped on the page") << true;
        QTest::newRow("finished without a tap") << false;
    }

    void whileTheKeyTestIsShownNoTapOpensAPanel()
    {
        QFETCH(bool, tappedOnThePage);
        m_defaults->remove(QStringLiteral("fnKeySetupComplete"));
        // Tells the manager that the key test is on screen. Until the matching stop, a tap is
        // passed on to the page and no selection is looked up.
        m_center->post(HotkeyNotifications::startFnKeyDetection());
        if (tappedOnThePage) {
            // The tap that reports the key is not also a tap for the page to act on; the next one is.
            type(QStringLiteral("fn+ fn-"));
            QCOMPARE(postedNames().count(HotkeyNotifications::fnKeySetupComplete()), 1);
            QCOMPARE(postedNames().count(HotkeyNotifications::fnKeyTestTapped()), 0);
            type(QStringLiteral("wait:1 fn+ fn-"));
            QCOMPARE(postedNames().count(HotkeyNotifications::fnKeyTestTapped()), 1);
            QCOMPARE(m_selection->captures, 0);
            QCOMPARE(m_manager->hudState(), HUDState::hidden);
        }
        m_center->post(HotkeyNotifications::stopFnKeyDetection());
        type(QStringLiteral("wait:1 fn+ fn-"));
        // The tap after the page has gone adds nothing to the count. In the row without an earlier
        // tap, this one both reports the key and opens the panel.
        QCOMPARE(postedNames().count(HotkeyNotifications::fnKeyTestTapped()), tappedOnThePage ? 1 : 0);
        QCOMPARE(postedNames().count(HotkeyNotifications::fnKeySetupComplete()), 1);
        QCOMPARE(m_selection->captures, 1);
        QCOMPARE(m_manager->hudState(), HUDState::transitioning);
    }

    void theWatchdogReplacesALostListener()
    {
        // Leaves modifiers, a key and a running learning session behind, so that there is stale
        // state for the replacement to clear.
        type(QStringLiteral("ctrl+ alt+"));
        m_hotkeys->setCurrentLearningConfig(m_hotkeys->hotkeyConfigurations()[1]);
        m_hotkeys->setIsRecordingHotkey(true);
        type(QStringLiteral("K+"));
        QCOMPARE(m_manager->pressedKeys(), QList<qint64>{40});
        QPointer<FakeKeyListener> lost = listener();
        // A healthy listener is never asked on a timer.
        const int idleTimers = m_scheduler->pendingCount();
        // Being unhealthy is not enough: ten periods pass with the same listener and no additional
        // timer. Only the reported loss below sets the watchdog going.
        lost->healthy = false;
        m_scheduler->advance(10 * GlobalHotkeyManager::kWatchdogPeriod);
        QCOMPARE(m_manager->eventTap(), lost.data());
        QCOMPARE(m_scheduler->pendingCount(), idleTimers);
        lost->loseConnection();
        m_scheduler->advance(GlobalHotkeyManager::kWatchdogPeriod);
        QVERIFY(!lost);
        QVERIFY(listener());
        QCOMPARE(m_manager->eventTap(), listener());
        // Learning was still on when the connection was lost, so the new listener must take the
        // keyboard again by itself.
        QVERIFY(listener()->capturing);
        // The releases of keys held during the loss may never arrive. The flags, the pressed keys
        // and the half-typed combination therefore start empty, or they would seem held for good.
        QCOMPARE(m_manager->previousFlags(), quint64(0));
        QVERIFY(m_manager->pressedKeys().isEmpty());
        QVERIFY(!m_manager->currentKeyCombo());
    }

    void aListenerThatCannotRunIsReportedOnce()
    {
        // The manager from init() already has a working listener, so a new one has to be built
        // with the refusal in place.
        m_manager.reset();
        m_listenerRefusal =
            Error{QStringLiteral("XInputKeyListener"), 1, QStringLiteral("needs an X11 session")};
        // Opened before the manager is built, so that what the constructor logs is counted too.
        LogCapture log;
        makeManager();
        QVERIFY(!m_manager->eventTap());
        QCOMPARE(m_manager->listenerProblem(), QStringLiteral("needs an X11 session"));
        // Two more periods pass with the refusal still in place. The notification and the warning
        // must not be repeated, although the "Event tap is nil" line is.
        m_scheduler->advance(2 * GlobalHotkeyManager::kWatchdogPeriod);
        QCOMPARE(postedNames(), QStringList{HotkeyNotifications::hotkeyListenerUnavailable()});
        QCOMPARE(m_posted.first().userInfo.value(HotkeyNotifications::reasonKey()).toString(),
                 QStringLiteral("needs an X11 session"));
        QCOMPARE(log.count(QStringLiteral("⚠️ Global hotkeys cannot run: needs an X11 session")), 1);
        QCOMPARE(log.count(QStringLiteral("❌ Event tap is nil")), 4);

        // The watchdog keeps trying, so once the cause is gone the next period brings a working
        // listener and clears the stored problem without a restart.
        m_listenerRefusal.reset();
        m_scheduler->advance(GlobalHotkeyManager::kWatchdogPeriod);
        QVERIFY(m_manager->eventTap());
        QVERIFY(m_manager->listenerProblem().isEmpty());
    }
};

// Runs the tests on a core application without a GUI. The class with Q_OBJECT lives in this source
// file, so its generated moc code has to be included at the end.
QTEST_GUILESS_MAIN(GlobalHotkeysTest)
#include "tst_globalhotkeys.moc"
