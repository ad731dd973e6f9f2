/*
 * Drives the key setup page and the quick test page with key presses that xdotool sends through an
 * X server, while the recorder, the selected text and the clock stay in the test's hands. For the
 * quick test a press goes to the XInput2 listener, from there to the hotkey managers, and ends as
 * a start or stop of the fake recorder and a new stage of the page. Key delivery takes real time
 * and follow-up work waits in the environment's scheduler, so a check after a press has to poll
 * and run due tasks together. Transcribed words are handed straight to the insertion service; no
 * speech is recognized here.
 */
#include "PracticeTestKit.h"

#include "defaults/DefaultsKeys.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/RecordingOrigin.h"
#include "input/GlobalHotkeyManager.h"
#include "input/HotkeyManager.h"
#include "input/SelectedTextCapture.h"
#include "input/TextInsertionService.h"
#include "keys/XInputKeyListener.h"
#include "onboarding/KeySetupStep.h"
#include "onboarding/QuickTestStep.h"

#include <KeyArrival.h>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

namespace {

// Handed to GlobalHotkeyManager as its source of selected text. The callback runs before
// captureSelectedText returns and carries no text, so no result depends on what another
// application has selected.
class NoSelection : public SelectedTextCapture
{
public:
    FrontmostApplication frontmostApplication() const override { return {}; }
    void captureSelectedText(QObject*, std::function<void(const std::optional<QString>&)> done) override
    {
        done(std::nullopt);
    }
};

// By key code: xdotool would add Left Control to a Control_R given by name.
bool pressKeyCode(const QString& keycode)
{
    QProcess p;
    // The argument reaches xdotool as it stands, so a combination such as "ctrl+alt" works as well
    // as a key code.
    p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keycode});
    // A program that can't be started, takes over five seconds or exits with an error gives false.
    // True means only that xdotool is done: the key's effect may come later, so callers wait for
    // it.
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

// Announces that the words of one recording have all come. The id tells the page which recording
// is meant, and the post goes to the same center the page was built with.
void postTranscribed(PracticeEnvironment& env, quint64 id)
{
    QVariantMap payload;
    RecordingOrigin{id, false}.addTo(payload);
    env.notifications().post(AudioProcessingQueueService::recordingTranscribedNotification, payload);
}

} // namespace

// The key pages against the real X server: keys typed with xdotool reach the page that picks the key and,
// through the XInput2 listener of the hotkey manager, the quick test.
class KeyStepsX11Test : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        PracticeTest::useReadableFont();
    }

    void theKeyPressedOnTheKeyboardPlaysFn()
    {
        PracticeEnvironment env(QStringLiteral("keysteps-x11-pick"));
        KeySetupStep page(env.defaults());
        page.show();
        // The window has to be on screen and active before xdotool runs, or the key could go to
        // another window.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.activateWindow();
        page.chooseButton()->click();
        QVERIFY(pressKeyCode(QStringLiteral("135"))); // Menu
        // The key arrives through the event loop, so the stored name is polled. The checks after
        // it need no wait, because by then the choice is made.
        QTRY_COMPARE(env.defaults().get(DefaultsKeys::fnStandInKey), QStringLiteral("Menu"));
        QVERIFY(!page.isChoosingKey());
        QCOMPARE(page.confirmButton()->text(), QStringLiteral("I've Configured the Menu Key"));
    }

    void aTapOfTheKeyThatPlaysFnIsDetected_data()
    {
        QTest::addColumn<QString>("standIn");
        QTest::addColumn<QString>("keycode");
        QTest::newRow("right control") << QString() << QStringLiteral("105");
        QTest::newRow("menu") << QStringLiteral("Menu") << QStringLiteral("135");
    }

    void aTapOfTheKeyThatPlaysFnIsDetected()
    {
        QFETCH(QString, standIn);
        QFETCH(QString, keycode);
        PracticeEnvironment env(QStringLiteral("keysteps-x11-tap"));
        // Posts through the default center now reach the center the page listens to. It belongs to
        // env, a local of this test, so the default is taken back at the end.
        NotificationCenter::setDefaultCenter(&env.notifications());
        if (!standIn.isEmpty())
            env.defaults().set(DefaultsKeys::fnStandInKey, standIn);
        FakeRecorder recorder;
        NoSelection selection;
        HotkeyManager hotkeys(env.defaults());
        GlobalHotkeyManager manager(
            recorder, selection, [&env] { return XInputKeyListener::create(env.keys().injected); }, hotkeys);
        // Without a listener the later waits could only time out; this stops at once and prints
        // the reason.
        QVERIFY2(manager.eventTap(), qPrintable(manager.listenerProblem()));
        TextInsertionService insertion(env.keys().injector);
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, &insertion);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::waitingForKey);

        QVERIFY(pressKeyCode(keycode));
        // The comma expression runs due tasks at each poll before it reads the stage; without
        // that, work queued by the tap would never run. The extra parentheses keep it one macro
        // argument.
        QTRY_VERIFY((env.scheduler().runDue(), page.stage() == QuickTestStep::Stage::listening));
        QVERIFY(env.defaults().get(DefaultsKeys::fnKeySetupComplete));
        QTRY_VERIFY((env.scheduler().runDue(), recorder.isRecording()));

        insertion.processTranscription(QStringLiteral("testing one two"), true);
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::ready);
        NotificationCenter::setDefaultCenter(nullptr);
    }

    // A dictation started with Control+Alt while the quick test shows is an earlier try as well: after
    // "Try Again" its words, which come after those of the page's own try, go to no field; the new try's
    // words fill it once both have come.
    void aControlAltDictationIsAnEarlierTryToo()
    {
        PracticeEnvironment env(QStringLiteral("keysteps-x11-control-alt"));
        NotificationCenter::setDefaultCenter(&env.notifications());
        // Locals go in reverse order: the guard for the arriving keys runs first, with the page
        // still alive, then the page and the managers go, then this guard resets the default
        // center, and env goes last.
        const auto restore = qScopeGuard([] { NotificationCenter::setDefaultCenter(nullptr); });
        FakeRecorder recorder;
        NoSelection selection;
        HotkeyManager hotkeys(env.defaults());
        GlobalHotkeyManager manager(
            recorder, selection, [&env] { return XInputKeyListener::create(env.keys().injected); }, hotkeys);
        QVERIFY2(manager.eventTap(), qPrintable(manager.listenerProblem()));
        TextInsertionService insertion(env.keys().injector);
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, &insertion);
        // The page has the keys' focus: they reach it before it goes.
        const auto keysArrived = qScopeGuard([] { KeyArrival::waitForAll(); });
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        env.scheduler().runDue();
        // Looks for up to five seconds of real time, running due tasks at each look, and returns
        // false if the recorder never reaches the wanted state.
        auto recordingIs = [&](bool on) {
            return QTest::qWaitFor([&] { return env.scheduler().runDue(), recorder.isRecording() == on; },
                                   5000);
        };

        // The page's own try, stopped before its words come.
        QVERIFY(pressKeyCode(QStringLiteral("105"))); // Right Control
        QVERIFY(recordingIs(true));
        env.scheduler().advance(1.0);
        // The same key stops what it started. No words have been delivered yet, so this first
        // recording stays open as far as its text goes.
        QVERIFY(pressKeyCode(QStringLiteral("105")));
        QVERIFY(recordingIs(false));
        // A dictation with Control+Alt, on and off.
        env.scheduler().advance(1.0);
        QVERIFY(pressKeyCode(QStringLiteral("ctrl+alt")));
        QVERIFY(recordingIs(true));
        env.scheduler().advance(1.0);
        QVERIFY(pressKeyCode(QStringLiteral("ctrl+alt")));
        QVERIFY(recordingIs(false));
        // The page's own try was recording 1 and the Control+Alt dictation recording 2; the ids
        // posted below follow this count.
        QCOMPARE(recorder.starts, 2);

        env.scheduler().advance(1.0);
        // Starts recording 3 while the words of 1 and 2 are both still to come.
        page.listenButton()->click();
        QVERIFY(recordingIs(true));
        QCOMPARE(recorder.starts, 3);

        insertion.processTranscription(QStringLiteral("turn off the"), true);
        // Closes recording 1 only. Recording 2 is still awaited, so "lights please" must not reach
        // the field either.
        postTranscribed(env, 1);
        insertion.processTranscription(QStringLiteral("lights please"), true);
        env.scheduler().runDue();
        QCOMPARE(page.phrase(), QString());
        QCOMPARE(page.stage(), QuickTestStep::Stage::listening);
        postTranscribed(env, 2);
        // With 1 and 2 both announced, the page has made its field the insertion target during the
        // post itself, so no scheduler run is needed before this check.
        QCOMPARE(insertion.activeTextField.data(), page.phraseField());
        insertion.processTranscription(QStringLiteral("hello there"), true);
        env.scheduler().runDue();
        // Outer spaces and letter case are ignored, so only the words count.
        QCOMPARE(page.phrase().trimmed().toLower(), QStringLiteral("hello there"));
        QCOMPARE(page.stage(), QuickTestStep::Stage::ready);
    }
};

QTEST_MAIN(KeyStepsX11Test)
#include "tst_key_steps_x11.moc"
