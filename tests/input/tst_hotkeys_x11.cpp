/*
 * Runs the hotkey manager against a live X server: xdotool types keys, the XInput2 listener sees
 * them, and the tests read what the manager then did from a fake recorder and from the
 * notifications it posted. Time is manual, so scheduled work runs when a test calls runDue() or
 * advance(), while key events arrive through the real event loop and have to be polled for with
 * the QTRY macros. Each test gets its own scheduler, notification centre, defaults, store and
 * manager from init(), installed as the shared instances before the manager is built and taken
 * down in reverse order by cleanup(). The focused line edit and the record of injected keys
 * outlive a single test.
 */
#include "defaults/UserDefaults.h"
#include "input/GlobalHotkeyManager.h"
#include "input/HotkeyNotifications.h"
#include "keys/InjectedKeys.h"
#include "keys/XInputKeyListener.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"

#include "HotkeyFakes.h"
#include "TestServices.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QtTest>

#include <memory>

using HUDState = GlobalHotkeyManager::HUDState;

namespace {

// Reads the selection the way X11 users know it best: the PRIMARY selection of whichever program owns it.
class PrimarySelectionCapture : public SelectedTextCapture
{
public:
    FrontmostApplication frontmostApplication() const override { return {}; }
    void captureSelectedText(QObject*, std::function<void(const std::optional<QString>&)> done) override
    {
        // The callback runs before this function returns. Empty text is passed on as nullopt, and
        // that is what makes the manager open the text input panel instead of the selection
        // overlay.
        const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        done(text.isEmpty() ? std::nullopt : std::optional(text));
    }
};

// Blocks for up to five seconds. False covers a program that could not be started, one that ran
// too long and one that returned a non-zero exit code.
bool xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

bool key(const QString& keys)
{
    return xdotool({QStringLiteral("key"), keys});
}

} // namespace

// The hotkeys against the real X server: keys typed with xdotool reach the XInput2 listener.
class HotkeysX11Test : public QObject
{
    Q_OBJECT

private:
    // These go from here to m_manager roughly in order of dependence: the manager is handed the
    // recorder, the selection, the injected keys and the store, so it is built last and destroyed
    // first.
    std::unique_ptr<ManualScheduler> m_scheduler;
    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<FakeRecordingCoordinator> m_audio;
    PrimarySelectionCapture m_selection;
    // Not rebuilt between tests, so a note left unused here would swallow a key of the next test.
    InjectedKeys m_injected;
    std::unique_ptr<GlobalHotkeyManager> m_manager;
    std::unique_ptr<QObject> m_observer;
    QList<Notification> m_posted;
    std::unique_ptr<QLineEdit> m_field;

    // Asks the manager anew each time, because the watchdog can swap the listener for another one.
    // Null when there is no tap or it is of another type.
    XInputKeyListener* listener() const { return qobject_cast<XInputKeyListener*>(m_manager->eventTap()); }

    // Work the manager queued on the main loop runs as soon as it is due.
    bool settled(bool condition)
    {
        // The condition was evaluated before this call, so the effect of work run here shows in
        // the next round of the QTRY_VERIFY around it.
        m_scheduler->runDue();
        return condition;
    }

    QStringList postedNames() const
    {
        QStringList names;
        for (const auto& n : m_posted)
            names << n.name;
        return names;
    }

    // The count is the total since init(), not the number of new starts: a test that has already
    // started once would pass 2.
    void tapStartsAndAwaits(int starts)
    {
        QVERIFY(key(QStringLiteral("ctrl+alt")));
        QTRY_VERIFY(settled(m_audio->starts == starts));
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        // A field of our own has the keyboard focus, so that what reaches applications can be seen.
        m_field = std::make_unique<QLineEdit>();
        m_field->setWindowTitle(QStringLiteral("Talvo hotkeys test"));
        m_field->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_field.get()));
        // Focus is granted asynchronously, so it is requested once the window is exposed and then
        // polled for.
        m_field->activateWindow();
        QTRY_VERIFY(m_field->hasFocus());
    }

    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(m_scheduler.get());
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_defaults = std::make_unique<UserDefaults>(TestServices::scratchDir(QStringLiteral("hotkeys-x11")) +
                                                    QStringLiteral("/talvo.conf"));
        UserDefaults::setShared(m_defaults.get());
        m_defaults->setValue(QStringLiteral("fnKeySetupComplete"), true);
        m_hotkeys = std::make_unique<HotkeyManager>(*m_defaults);
        m_audio = std::make_unique<FakeRecordingCoordinator>();
        m_observer = std::make_unique<QObject>();
        // Observing starts before the manager exists, so that nothing it posts can be missed.
        for (const QString& name :
             {HotkeyNotifications::showTextInputHUD(), HotkeyNotifications::showSelectedTextOverlay(),
              HotkeyNotifications::dismissTextInputHUD(), HotkeyNotifications::dismissSelectedTextOverlay()})
            m_center->observe(name, m_observer.get(), [this](const Notification& n) { m_posted << n; });
        // The manager gets a factory rather than a finished listener, which lets it make a second
        // one after the first has lost its connection.
        m_manager = std::make_unique<GlobalHotkeyManager>(
            *m_audio, m_selection, [this] { return XInputKeyListener::create(m_injected); }, *m_hotkeys);
        QVERIFY2(listener(), qPrintable(m_manager->listenerProblem()));
        m_field->activateWindow();
        QTRY_VERIFY(m_field->hasFocus());
        m_field->clear();
    }

    void cleanup()
    {
        // Users go before what they use, and each shared pointer is set to null before its object
        // is destroyed, so that nobody can reach a dead instance through it.
        m_manager.reset();
        m_posted.clear();
        m_observer.reset();
        m_audio.reset();
        m_hotkeys.reset();
        UserDefaults::setShared(nullptr);
        m_defaults.reset();
        NotificationCenter::setDefaultCenter(nullptr);
        m_center.reset();
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    void aControlAltTapStartsAndASecondStops()
    {
        tapStartsAndAwaits(1);
        QVERIFY(m_manager->isRecording());
        QVERIFY(key(QStringLiteral("ctrl+alt")));
        QTRY_VERIFY(settled(m_audio->stops == 1));
        QVERIFY(!m_manager->isRecording());
    }

    void aDesktopShortcutIsNoTap()
    {
        QVERIFY(key(QStringLiteral("ctrl+alt+t")));
        // Right Control on its own would open a panel. Held together with C it must not, which the
        // hidden state below confirms.
        QVERIFY(key(QStringLiteral("Control_R+c")));
        // Keys arrive in order: once this tap has acted, the shortcuts before it were seen and ignored.
        tapStartsAndAwaits(1);
        QVERIFY(m_manager->isRecording());
        QCOMPARE(m_audio->stops, 0);
        QCOMPARE(m_manager->hudState(), HUDState::hidden);
    }

    void keysTalvoInjectedAreIgnored()
    {
        // Two keys with a press and a release each make four notes. The first chord below uses
        // them up and is ignored, so the second is the one that starts recording; had both
        // counted, the second would have stopped it again.
        for (int keycode : {37, 64}) {
            m_injected.note(keycode, true);
            m_injected.note(keycode, false);
        }
        QVERIFY(key(QStringLiteral("Control_L+Alt_L")));
        tapStartsAndAwaits(1);
        QVERIFY(m_manager->isRecording());
        QCOMPARE(m_injected.pendingCount(), 0);
    }

    void rightControlOpensThePanelWithTheSelection()
    {
        // The selection has to belong to another process, as it would in real use. The helper
        // prints "ready" first, and its selection is then polled for because ownership reaches
        // this process through X events.
        QProcess target;
        target.start(TestServices::buildDir() + QStringLiteral("/tests/input/selection_target"), {});
        QVERIFY(target.waitForReadyRead(10000));
        QCOMPARE(target.readLine().trimmed(), QByteArray("ready"));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("beta"));

        QVERIFY(key(QStringLiteral("105"))); // by key code: xdotool adds Left Control to a Control_R
        // Comparing the whole list also proves that no second notification came with it.
        QTRY_COMPARE(postedNames(), QStringList{HotkeyNotifications::showSelectedTextOverlay()});
        QCOMPARE(m_posted.first().userInfo.value(HotkeyNotifications::selectedTextKey()).toString(),
                 QStringLiteral("beta"));
        QCOMPARE(m_manager->hudState(), HUDState::showingOverlay);

        // The panel closed; the program and its selection go away.
        m_center->post(HotkeyNotifications::textInputHUDDidHide());
        target.terminate();
        QVERIFY(target.waitForFinished(5000));
        QTRY_VERIFY(QGuiApplication::clipboard()->text(QClipboard::Selection).isEmpty());
        // Without this the overlay notification from the first press would still be in the list
        // compared below.
        m_posted.clear();
        m_scheduler->advance(1.0);

        QVERIFY(key(QStringLiteral("105"))); // by key code: xdotool adds Left Control to a Control_R
        QTRY_COMPARE(postedNames(), QStringList{HotkeyNotifications::showTextInputHUD()});
        QCOMPARE(m_manager->hudState(), HUDState::showingInput);

        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_VERIFY(settled(postedNames().contains(HotkeyNotifications::dismissTextInputHUD())));
        // Dismissal has been requested but this test posts no textInputHUDDidHide() afterwards, so
        // the state is transitioning, not hidden.
        QCOMPARE(m_manager->hudState(), HUDState::transitioning);
    }

    void learningTakesTheKeysFromEveryApplication()
    {
        // Entry 1 is the default dictation hotkey, which already is Control+Alt. Typing the same
        // chord again is accepted, since an entry does not conflict with itself.
        m_hotkeys->setCurrentLearningConfig(m_hotkeys->hotkeyConfigurations()[1]);
        m_hotkeys->setIsRecordingHotkey(true);
        // Capturing begins some time after learning is switched on. Keys sent earlier would go to
        // the focused field.
        QTRY_VERIFY(listener()->isCapturing());
        QVERIFY(key(QStringLiteral("ctrl+alt")));
        QTRY_VERIFY(!m_hotkeys->isRecordingHotkey());
        QCOMPARE(m_hotkeys->hotkeyConfigurations()[1].keyCombo,
                 (KeyCombo{-1, KeyFlags::control | KeyFlags::option, {}}));

        // The first capture must be seen to end, or the wait after createNewHotkey() could be
        // satisfied by it.
        QTRY_VERIFY(!listener()->isCapturing());
        m_hotkeys->createNewHotkey();
        QTRY_VERIFY(listener()->isCapturing());
        // Shift alone is typing, so the new hotkey takes Control as well.
        QVERIFY(key(QStringLiteral("ctrl+shift+k")));
        QTRY_VERIFY(!m_hotkeys->isRecordingHotkey());
        QCOMPARE(m_hotkeys->hotkeyConfigurations().last().keyCombo.keyCode, qint64(40));
        QCOMPARE(m_hotkeys->hotkeyConfigurations().last().keyCombo.hotkeyModifiers(),
                 quint64(KeyFlags::control | KeyFlags::shift));
        // The Control+Alt typed while learning was recorded as a combination and did not start
        // dictation.
        QCOMPARE(m_audio->starts, 0);

        // None of it reached the focused field, which takes typing again once learning is over.
        QTRY_VERIFY(!listener()->isCapturing());
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("ok")}));
        QTRY_COMPARE(m_field->text(), QStringLiteral("ok"));
    }

    void aLostConnectionIsReplacedByTheWatchdog()
    {
        // The guarded pointer turns null when the manager deletes the old listener, which is how
        // the replacement is noticed.
        QPointer<KeyListener> lost = m_manager->eventTap();
        QSignalSpy ended(lost.data(), &KeyListener::connectionLost);
        // xkill makes the server close the connection that owns the listener's window. The
        // application itself goes on running.
        QVERIFY(QProcess::execute(QStringLiteral("xkill"),
                                  {QStringLiteral("-id"), QString::number(listener()->windowId())}) == 0);
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!lost->isHealthy());
        // One watchdog period on the manual clock is enough: the unhealthy listener is deleted and
        // a new one stands in its place by the time advance() returns.
        m_scheduler->advance(GlobalHotkeyManager::kWatchdogPeriod);
        QVERIFY(!lost);
        QVERIFY(listener() && listener()->isHealthy());
        tapStartsAndAwaits(1);
    }
};

// The line edit is a widget, so this needs the main function that creates a full QApplication.
QTEST_MAIN(HotkeysX11Test)
#include "tst_hotkeys_x11.moc"
