#include "PracticeTestKit.h"

#include "defaults/DefaultsKeys.h"
#include "input/GlobalHotkeyManager.h"
#include "input/HotkeyManager.h"
#include "input/SelectedTextCapture.h"
#include "input/TextInsertionService.h"
#include "keys/XInputKeyListener.h"
#include "onboarding/KeySetupStep.h"
#include "onboarding/QuickTestStep.h"

#include <QProcess>
#include <QPushButton>
#include <QtTest>

namespace {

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
    p.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keycode});
    return p.waitForFinished(5000) && p.exitCode() == 0;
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
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.activateWindow();
        page.chooseButton()->click();
        QVERIFY(pressKeyCode(QStringLiteral("135"))); // Menu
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
        NotificationCenter::setDefaultCenter(&env.notifications());
        if (!standIn.isEmpty())
            env.defaults().set(DefaultsKeys::fnStandInKey, standIn);
        FakeRecorder recorder;
        NoSelection selection;
        HotkeyManager hotkeys(env.defaults());
        GlobalHotkeyManager manager(
            recorder, selection, [&env] { return XInputKeyListener::create(env.keys().injected); }, hotkeys);
        QVERIFY2(manager.eventTap(), qPrintable(manager.listenerProblem()));
        TextInsertionService insertion(env.keys().injector);
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, &insertion);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::waitingForKey);

        QVERIFY(pressKeyCode(keycode));
        QTRY_VERIFY((env.scheduler().runDue(), page.stage() == QuickTestStep::Stage::listening));
        QVERIFY(env.defaults().get(DefaultsKeys::fnKeySetupComplete));
        QTRY_VERIFY((env.scheduler().runDue(), recorder.isRecording()));

        insertion.processTranscription(QStringLiteral("testing one two"), true);
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::ready);
        NotificationCenter::setDefaultCenter(nullptr);
    }
};

QTEST_MAIN(KeyStepsX11Test)
#include "tst_key_steps_x11.moc"
