/*
 * Tests the recording panel's service, controller and window, and the meeting panel's controller,
 * on two simulated screens named A and B. Tests that depend on time advance env.scheduler() by
 * hand, so a delayed hide or the end of the sign-in prompt happens exactly when the test asks for
 * it. Placement tests set the pointer, show or move a panel, then compare the window's geometry
 * with the HUDWindowFrame value in env.defaults(). Screens and pointer outlive a single test:
 * main() writes the screen layout before the application object exists, init() resets the pointer,
 * and a test that changes the screens must restore them.
 */
#include "HudFakes.h"

#include "LogCapture.h"
#include "hud/AudioHUDService.h"
#include "hud/HUDAnimationState.h"
#include "hud/HUDMainController.h"
#include "hud/HUDMainView.h"
#include "hud/HUDWindow.h"
#include "hud/HUDWindowState.h"
#include "hud/MeetingHUDController.h"
#include "hud/MeetingHUDView.h"
#include "hud/MeetingHUDWindow.h"
#include "hud/ViewTree.h"

#include <QCursor>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QtTest>
#include <qpa/qplatformnativeinterface.h>

namespace {
const QString kService = QStringLiteral("talvo.AudioHUDService");
// These rectangles repeat the layout that main() writes as JSON. Expected positions such as 790
// and 2390 are worked out from them, so the constants, the JSON and the data rows have to change
// together.
const QRect kScreenA(0, 0, 1920, 1080);
const QRect kScreenB(1920, 0, 1280, 1024);

// Finds a screen by its configured name, as its index in screens() may change when screens come
// and go. An unknown name gives null.
QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// Returns the whole map because the screen name matters as well as the numbers. A stored value
// that is missing or is not a map comes back as an empty map.
QVariantMap storedFrame(UserDefaults& defaults)
{
    return defaults.value(QStringLiteral("HUDWindowFrame")).toMap();
}

// Builds one screen entry in the same shape as the JSON in main(). Logical dpi equals base dpi and
// dpr is 1, so no scaling applies and the rectangles in the tests are plain pixels.
QJsonObject screenLayout(const char* name, const QRect& frame)
{
    return {
        {"name", QLatin1String(name)}, {"x", frame.x()},   {"y", frame.y()},       {"width", frame.width()},
        {"height", frame.height()},    {"logicalDpi", 96}, {"logicalBaseDpi", 96}, {"dpr", 1}};
}

// Plugs, unplugs and resizes screens of the offscreen platform, as a person does with monitors.
void setScreens(const QJsonArray& screens)
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    // The platform hands its configuration function out as an untyped pointer, so this cast must
    // repeat the exact signature; the compiler cannot check it.
    const auto configure = reinterpret_cast<void (*)(const QJsonObject&, QPlatformNativeInterface*)>(
        native->nativeResourceForIntegration("setConfiguration"));
    // QVERIFY returns from this helper alone. The calling test is marked as failed but runs on.
    QVERIFY(configure);
    // The array is the complete new set: a screen left out of it is unplugged, and one listed with
    // another rectangle is resized.
    configure(QJsonObject{{"screens", screens}}, native);
}

// Converts the stored doubles to whole pixels. Missing keys read as 0, so an empty store gives a
// rectangle at 0,0 without size.
QRect storedRect(UserDefaults& defaults)
{
    const QVariantMap m = storedFrame(defaults);
    return QRect(m.value("x").toInt(), m.value("y").toInt(), m.value("width").toInt(),
                 m.value("height").toInt());
}
} // namespace

// Each slot ending in _data fills a table, and the slot of the same name then runs once per row.
// Tests that need stored values or a clock build their own HudEnvironment under their own name, so
// no frame stored by one test decides where a panel opens in another.
class HudPanelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Stops the run early if the layout from main() was not taken up, because nearly all expected
    // positions below would then be wrong for a reason that is hard to see.
    void initTestCase()
    {
        HudTest::useReadableFont();
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QVERIFY(screenNamed("A") && screenNamed("B"));
        QCOMPARE(screenNamed("B")->geometry(), kScreenB);
    }

    // Puts the pointer on screen A before each test and each data row. Panels choose their screen
    // by the pointer, and an earlier row may have left it on B or outside both screens.
    void init() { QCursor::setPos(100, 100); }

    // The service

    void hideThenShowWithinTheDelayKeepsThePanel()
    {
        HudEnvironment env(QStringLiteral("panels-keep"));
        LogCapture log;
        FakeSignInState auth;
        FakeRecordingState audio;
        AudioHUDService service(&auth);
        service.showHUD(false, &audio);
        env.scheduler().runDue();
        HUDMainController* first = service.notchIndicatorController();
        QVERIFY(first && first->window()->isVisible());
        const QRect frame = first->window()->geometry();

        service.hideHUD();
        env.scheduler().advance(0.05);
        service.showHUD(false, &audio);
        env.scheduler().advance(1.0);
        QCOMPARE(service.notchIndicatorController(), first);
        QCOMPARE(first->window()->geometry(), frame);
        QCOMPARE(log.count("HUD controller shown"), 1);
        QCOMPARE(log.count("Hiding HUD"), 0);
    }

    // The second hide restarts the wait instead of adding a second one. The first would be due at
    // 0.1 s and the second is due at 0.15 s: the panel must survive until 0.149 s and be gone at
    // 0.151 s, with a single hide in the log.
    void aSecondHideReplacesThePendingOne()
    {
        HudEnvironment env(QStringLiteral("panels-two-hides"));
        LogCapture log;
        FakeSignInState auth;
        FakeRecordingState audio;
        AudioHUDService service(&auth);
        service.showHUD(false, &audio);
        env.scheduler().runDue();
        // A QPointer turns null when its object is destroyed, so the test can tell a deleted
        // window from one that is merely hidden.
        QPointer<HUDWindow> window = service.notchIndicatorController()->window();

        service.hideHUD();
        env.scheduler().advance(0.05);
        service.hideHUD();
        env.scheduler().advance(0.099);
        QVERIFY(service.notchIndicatorController());
        env.scheduler().advance(0.002);
        QVERIFY(!service.notchIndicatorController());
        QVERIFY(!window);
        QCOMPARE(log.count("Hiding HUD"), 1);
        QCOMPARE(log.count("HUD controller released"), 1);
        QVERIFY(!service.isHUDCleanupInProgress());
    }

    // Covers a show that arrives after the delay has run out but before the queued hiding step has
    // finished. The old panel must be released first and a new one shown after it, never the other
    // way round.
    void aShowDuringTheHidingStepBuildsAFreshPanel()
    {
        HudEnvironment env(QStringLiteral("panels-fresh"));
        LogCapture log;
        FakeSignInState auth;
        FakeRecordingState audio;
        AudioHUDService service(&auth);
        service.showHUD(false, &audio);
        env.scheduler().runDue();
        HUDMainController* first = service.notchIndicatorController();
        service.hideHUD();
        // Runs right after the hide's delayed item, before the step it queues.
        env.scheduler().after(AudioHUDService::kHideDelay, nullptr, [&] { service.showHUD(false, &audio); });
        env.scheduler().advance(0.2);
        QVERIFY(service.notchIndicatorController());
        // A new controller may be allocated at the address of the released one, so equal pointers
        // do not prove that the panel was reused. The second logged show settles that case.
        QVERIFY(service.notchIndicatorController() != first || log.count("HUD controller shown") == 2);
        const QStringList lines = log.lines(kService);
        const qsizetype hiding = lines.indexOf("Hiding HUD");
        QVERIFY(hiding >= 0);
        QCOMPARE(lines.mid(hiding, 3),
                 (QStringList{"Hiding HUD", "HUD controller released", "HUD controller shown"}));
    }

    // A show in meeting mode returns without touching the recording panel. It must not cancel the
    // hide already waiting either, or the panel of the finished dictation would stay up during the
    // meeting.
    void meetingRecordingsShowNoRecordingPanel()
    {
        HudEnvironment env(QStringLiteral("panels-meeting-mode"));
        LogCapture log;
        FakeSignInState auth;
        FakeRecordingState audio;
        AudioHUDService service(&auth);
        service.showHUD(false, &audio);
        env.scheduler().runDue();
        service.hideHUD();
        service.showHUD(true, &audio);
        QCOMPARE(log.count("In meeting mode, skipping regular HUD display"), 1);
        env.scheduler().advance(0.2);
        // The pending hide was not cancelled.
        QVERIFY(!service.notchIndicatorController());
    }

    // The prompt ends by itself, and asking again while it is up changes nothing. The second
    // request comes at 3.1 s; had it restarted the five seconds, the prompt would last beyond 8 s
    // instead of being gone at 5.21 s.
    void signInPromptShowsForFiveSeconds()
    {
        HudEnvironment env(QStringLiteral("panels-sign-in"));
        LogCapture log;
        FakeSignInState auth(false);
        FakeRecordingState audio;
        AudioHUDService service(&auth);
        service.showSignInPrompt(&audio);
        QVERIFY(service.isSignInPromptVisible());
        env.scheduler().advance(0.1);
        HUDMainController* prompt = service.notchIndicatorController();
        QVERIFY(prompt);
        QVERIFY(prompt->mainView()->showsSignInFace());
        QVERIFY(HudTest::saveScreenshot(prompt->window(), QStringLiteral("recording-panel-sign-in-prompt")));

        env.scheduler().advance(3.0);
        service.showSignInPrompt(&audio);
        QCOMPARE(log.count("Sign-in prompt is already visible. Ignoring additional requests."), 1);
        env.scheduler().advance(2.09); // 5.19 s after the first request
        QCOMPARE(service.notchIndicatorController(), prompt);
        env.scheduler().advance(0.02);
        QVERIFY(!service.notchIndicatorController());
        QVERIFY(!service.isSignInPromptVisible());
        // The visible flag has to be cleared along with the panel. If it stayed set, this request
        // would be ignored and the count would rise to 2.
        service.showSignInPrompt(&audio);
        QCOMPARE(log.count("Sign-in prompt is already visible. Ignoring additional requests."), 1);
    }

    // The prompt's timed end must not close a panel that has meanwhile become a recording panel.
    // Recording starts at 1 s and the check comes at 6 s, after the prompt would have ended; an
    // ordinary hide must still work afterwards.
    void theSignInPromptsEndKeepsARecordingPanelUp()
    {
        HudEnvironment env(QStringLiteral("panels-sign-in-then-record"));
        FakeSignInState auth(false);
        FakeRecordingState audio;
        AudioHUDService service(&auth);
        service.showSignInPrompt(&audio);
        env.scheduler().advance(1.0);
        // The user signs in and starts dictating while the prompt is still up.
        auth.setAuthenticated(true);
        audio.setRecording(true);
        service.showHUD(false, &audio);
        env.scheduler().advance(5.0);
        QVERIFY(service.notchIndicatorController());
        QVERIFY(!service.notchIndicatorController()->mainView()->showsSignInFace());
        service.hideHUD();
        env.scheduler().advance(0.11);
        QVERIFY(!service.notchIndicatorController());
    }

    void releasingTheServiceClosesItsPanel_data()
    {
        QTest::addColumn<bool>("cleanupFirst");
        QTest::newRow("released") << false;
        QTest::newRow("cleaned up") << true;
    }

    // Both ways of ending the service must destroy the window, not just hide it. After cleanup()
    // the scheduler runs once before the check, while destroying the service has to take the
    // window with it at once.
    void releasingTheServiceClosesItsPanel()
    {
        QFETCH(bool, cleanupFirst);
        HudEnvironment env(QStringLiteral("panels-release"));
        FakeSignInState auth;
        FakeRecordingState audio;
        auto service = std::make_unique<AudioHUDService>(&auth);
        service->showHUD(false, &audio);
        env.scheduler().runDue();
        QPointer<HUDWindow> window = service->notchIndicatorController()->window();
        QVERIFY(window);
        if (cleanupFirst) {
            service->cleanup();
            env.scheduler().runDue();
            QVERIFY(!service->notchIndicatorController());
        } else {
            service.reset();
        }
        QVERIFY(!window);
    }

    // Placement

    void firstShowIsBottomCentreOfThePointersScreen_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QRect>("frame");
        QTest::newRow("main screen") << QPoint(100, 100) << "A" << QRect(790, 862, 340, 68);
        QTest::newRow("second screen") << QPoint(2500, 900) << "B" << QRect(2390, 806, 340, 68);
        // The pointer on no screen: the nearest screen takes its place.
        QTest::newRow("in the gap below the smaller screen")
            << QPoint(2500, 1060) << "B" << QRect(2390, 806, 340, 68);
        QTest::newRow("right of every screen") << QPoint(3300, 100) << "B" << QRect(2390, 806, 340, 68);
        QTest::newRow("above the main screen") << QPoint(100, -40) << "A" << QRect(790, 862, 340, 68);
    }

    void firstShowIsBottomCentreOfThePointersScreen()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QString, screen);
        QFETCH(QRect, frame);
        HudEnvironment env(QStringLiteral("panels-first-show"));
        QCursor::setPos(pointer);
        FakeSignInState auth;
        FakeRecordingState audio;
        HUDMainController controller(&audio, &auth);
        // No scheduler step follows, so the geometry, full opacity and stored frame must all be in
        // place when showAnimated() returns.
        controller.showAnimated();
        QCOMPARE(controller.window()->geometry(), frame);
        QCOMPARE(controller.window()->windowOpacity(), 1.0);
        QCOMPARE(storedRect(env.defaults()), frame);
        QCOMPARE(storedFrame(env.defaults()).value("screen").toString(), screen);
        QVERIFY(HudTest::saveScreenshot(controller.window(),
                                        QStringLiteral("recording-panel-") + QTest::currentDataTag()));
    }

    // At the sides at least 40 px must stay on a screen, while at the top and bottom the full
    // height must. On B the largest x is 3200 - 40 = 3160; on A the smallest x is 40 - 340 = -300
    // and the largest y is 1080 - 68 = 1012. At x = 1910 the panel has 10 px on A and 330 px on B,
    // so it may stay there but is stored for B.
    void aMovedPanelIsKeptOnItsScreen_data()
    {
        QTest::addColumn<QPoint>("moveTo");
        QTest::addColumn<QPoint>("expected");
        QTest::addColumn<QString>("screen");
        QTest::newRow("10 px left on the right") << QPoint(3190, 500) << QPoint(3160, 500) << "B";
        QTest::newRow("mostly on the neighbouring screen") << QPoint(1910, 500) << QPoint(1910, 500) << "B";
        QTest::newRow("10 px left on the left") << QPoint(-330, 500) << QPoint(-300, 500) << "A";
        QTest::newRow("above the top") << QPoint(500, -30) << QPoint(500, 0) << "A";
        QTest::newRow("below the bottom") << QPoint(500, 1050) << QPoint(500, 1012) << "A";
        QTest::newRow("inside") << QPoint(300, 300) << QPoint(300, 300) << "A";
    }

    void aMovedPanelIsKeptOnItsScreen()
    {
        QFETCH(QPoint, moveTo);
        QFETCH(QPoint, expected);
        QFETCH(QString, screen);
        HudEnvironment env(QStringLiteral("panels-clamp"));
        FakeSignInState auth;
        FakeRecordingState audio;
        HUDMainController controller(&audio, &auth);
        controller.showAnimated();
        controller.window()->move(moveTo);
        // QTRY_COMPARE keeps the event loop running until the value matches, so the correction may
        // arrive after move() has returned.
        QTRY_COMPARE(controller.window()->pos(), expected);
        QCOMPARE(storedRect(env.defaults()), QRect(expected, QSize(340, 68)));
        QCOMPARE(storedFrame(env.defaults()).value("screen").toString(), screen);
    }

    // The panel hides while the pointer still drags it (the dictation was stopped by the hotkey): the place
    // it was dragged to is kept, and later moves are kept again.
    void aDragCutShortByHidingIsKept()
    {
        HudEnvironment env(QStringLiteral("panels-drag-hidden"));
        FakeSignInState auth;
        FakeRecordingState audio;
        HUDMainController controller(&audio, &auth);
        controller.showAnimated();
        HUDWindow* window = controller.window();
        window->move(300, 300);
        // Waiting here ensures that the first move is stored before the drag begins; otherwise the
        // later check that dragging stores nothing could not tell old from new.
        QTRY_COMPARE(storedRect(env.defaults()).topLeft(), QPoint(300, 300));

        const QPoint grab(3, 3);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(grab), QPointF(window->mapToGlobal(grab)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QVERIFY(window->isDragging());
        // Taken before the window moves: the grabbed point is at 303,303 on the screen, the target
        // at 503,403, so the window's corner has to end at 500,400.
        const QPoint to = window->mapToGlobal(grab) + QPoint(200, 100);
        QMouseEvent drag(QEvent::MouseMove, QPointF(grab + QPoint(200, 100)), QPointF(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drag);
        QTRY_COMPARE(window->pos(), QPoint(500, 400));
        QCOMPARE(storedRect(env.defaults()).topLeft(), QPoint(300, 300)); // not while dragging

        // Hiding has to finish the drag by itself: it clears the dragging flag and stores the last
        // position. If the flag stayed set, the move after the next show would count as part of a
        // drag and would not be stored.
        window->hide(); // no release comes
        QVERIFY(!window->isDragging());
        QCOMPARE(storedRect(env.defaults()).topLeft(), QPoint(500, 400));
        window->show();
        window->move(600, 500);
        QTRY_COMPARE(storedRect(env.defaults()).topLeft(), QPoint(600, 500));
    }

    // The stored frame is used only if the pointer's screen is the one it was stored for. With the
    // pointer on B, or nearest to B, the panel opens at B's bottom centre instead, and that place
    // replaces the stored one.
    void theNextAppearanceOpensWhereThePanelWasLeft_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("pointer on the same screen") << QPoint(50, 50) << QRect(300, 300, 340, 68);
        QTest::newRow("pointer on another screen") << QPoint(2000, 50) << QRect(2390, 806, 340, 68);
        QTest::newRow("pointer in the gap below the other screen")
            << QPoint(2500, 1060) << QRect(2390, 806, 340, 68);
        QTest::newRow("pointer left of the same screen") << QPoint(-50, 500) << QRect(300, 300, 340, 68);
    }

    void theNextAppearanceOpensWhereThePanelWasLeft()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QRect, expected);
        HudEnvironment env(QStringLiteral("panels-restore"));
        FakeSignInState auth;
        FakeRecordingState audio;
        {
            HUDMainController first(&audio, &auth);
            first.showAnimated();
            first.window()->move(300, 300);
            QTRY_COMPARE(storedRect(env.defaults()).topLeft(), QPoint(300, 300));
            // The first controller is closed and destroyed before the second is built, so the
            // position can reach the second only through the stored frame.
            first.close();
        }
        QCursor::setPos(pointer);
        HUDMainController second(&audio, &auth);
        second.showAnimated();
        QCOMPARE(second.window()->geometry(), expected);
        QCOMPARE(storedRect(env.defaults()), expected);
    }

    // Each row must be rejected as a whole. All but the last hold the position 300,300, which lies
    // well inside A, so a panel opening at 790,862 shows that the value was refused and not just
    // moved.
    void storedValuesThatDoNotFit_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QRect>("expected");
        const QVariantMap noScreen{{"x", 300.0}, {"y", 300.0}, {"width", 340.0}, {"height", 68.0}};
        QVariantMap otherScreen = noScreen;
        otherScreen.insert("screen", QStringLiteral("B"));
        // Everything but the type of x is valid here, including the screen name, so the text alone
        // must cause the refusal.
        QVariantMap textNumber = noScreen;
        textNumber.insert("x", QStringLiteral("300"));
        textNumber.insert("screen", QStringLiteral("A"));
        QTest::newRow("no screen name") << QVariant(noScreen) << QRect(790, 862, 340, 68);
        QTest::newRow("stored for another screen") << QVariant(otherScreen) << QRect(790, 862, 340, 68);
        QTest::newRow("a number written as text") << QVariant(textNumber) << QRect(790, 862, 340, 68);
        QTest::newRow("not a dictionary") << QVariant(QStringLiteral("garbage")) << QRect(790, 862, 340, 68);
    }

    void storedValuesThatDoNotFit()
    {
        QFETCH(QVariant, stored);
        QFETCH(QRect, expected);
        HudEnvironment env(QStringLiteral("panels-stored"));
        env.defaults().setValue(QStringLiteral("HUDWindowFrame"), stored);
        FakeSignInState auth;
        FakeRecordingState audio;
        HUDMainController controller(&audio, &auth);
        controller.showAnimated();
        QCOMPARE(controller.window()->geometry(), expected);
        // Showing the panel also replaces the unusable value with a complete one that names its
        // screen.
        QCOMPARE(storedFrame(env.defaults()).value("screen").toString(), QStringLiteral("A"));
    }

    // This rule is looser than the one for a moved panel: it keeps 40 px at the sides but lets the
    // frame lie just outside the top or bottom. For a height of 70 on A, y may run from -70 to
    // 1080, and x may reach 1920 - 40 = 1880.
    void windowStateRules_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("constrained");
        QTest::newRow("on screen") << QRect(100, 100, 360, 70) << QRect(100, 100, 360, 70);
        QTest::newRow("mostly off the right") << QRect(1900, 100, 360, 70) << QRect(1880, 100, 360, 70);
        QTest::newRow("partly above stays") << QRect(100, -30, 360, 70) << QRect(100, -30, 360, 70);
        QTest::newRow("wholly above") << QRect(100, -200, 360, 70) << QRect(100, -70, 360, 70);
        QTest::newRow("wholly below") << QRect(100, 1200, 360, 70) << QRect(100, 1080, 360, 70);
    }

    void windowStateRules()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, constrained);
        QCOMPARE(HUDWindowState::constrained(frame, kScreenA, 40), constrained);
        // The last argument is the margin to the screen's edges. Top right on A gives x = 1920 -
        // 360 - 16 = 1544; bottom left on B gives x = 1920 + 16 = 1936 and y = 1024 - 70 - 16 =
        // 938, so the screen's own origin has to be added.
        QCOMPARE(HUDWindowState::frameAt(HUDWindowState::HUDPosition::topRight, kScreenA, QSize(360, 70), 16),
                 QRect(1544, 16, 360, 70));
        QCOMPARE(
            HUDWindowState::frameAt(HUDWindowState::HUDPosition::bottomLeft, kScreenB, QSize(360, 70), 16),
            QRect(1936, 938, 360, 70));
    }

    void aScreenChangePullsThePanelBack()
    {
        HudEnvironment env(QStringLiteral("panels-window-state"));
        // The window state alone: nothing stored, so it places the panel at the top right and stores that
        // rectangle without a screen name.
        HUDWindow window;
        QCOMPARE(window.geometry(), QRect(1544, 16, 360, 70));
        QCOMPARE(storedFrame(env.defaults()).contains("screen"), false);
        window.setGeometry(100, -500, 360, 70);
        // Called directly, so the looser rule acts alone: y goes from -500 to -70. With a
        // controller attached, its move handler would also act on the new position.
        window.windowState()->handleScreenParametersChange();
        QCOMPARE(window.geometry(), QRect(100, -70, 360, 70));
        QCOMPARE(storedRect(env.defaults()), QRect(100, -70, 360, 70));
    }

    // Screens plugged, unplugged or resized while the panel shows: the window state pulls the panel back and
    // stores its rectangle without a screen name, the move handler keeps it wholly on the screen; the next
    // appearance opens at the bottom centre of the screen under the pointer.
    void aScreenChangeWhileThePanelShowsKeepsItOnAScreen_data()
    {
        QTest::addColumn<QJsonArray>("screens");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QRect>("next");
        const QVariantMap shown{
            {"x", 2390.0}, {"y", 806.0}, {"width", 340.0}, {"height", 68.0}, {"screen", "B"}};
        QTest::newRow("its screen unplugged")
            << QJsonArray{screenLayout("A", kScreenA)} << QRect(1880, 806, 340, 68) << "A"
            << QVariantMap{{"x", 1880.0}, {"y", 806.0}, {"width", 340.0}, {"height", 68.0}}
            << QRect(790, 862, 340, 68);
        QTest::newRow("its screen made smaller")
            << QJsonArray{screenLayout("A", kScreenA), screenLayout("B", QRect(1920, 0, 1280, 720))}
            << QRect(2390, 652, 340, 68) << "B"
            << QVariantMap{{"x", 2390.0}, {"y", 720.0}, {"width", 340.0}, {"height", 68.0}}
            << QRect(2390, 502, 340, 68);
        QTest::newRow("a screen added elsewhere")
            << QJsonArray{screenLayout("A", kScreenA), screenLayout("B", kScreenB),
                          screenLayout("C", QRect(-1024, 0, 1024, 768))}
            << QRect(2390, 806, 340, 68) << "B" << shown << QRect(2390, 806, 340, 68);
    }

    void aScreenChangeWhileThePanelShowsKeepsItOnAScreen()
    {
        QFETCH(QJsonArray, screens);
        QFETCH(QRect, expected);
        QFETCH(QString, screen);
        QFETCH(QVariantMap, stored);
        QFETCH(QRect, next);
        HudEnvironment env(QStringLiteral("panels-screen-change"));
        // Restores both screens even when a check fails and returns early, since later tests rely
        // on them. It is declared before the controllers, so it runs after they are destroyed and
        // no panel reacts to the restoring.
        const auto restore = qScopeGuard([] {
            setScreens({screenLayout("A", kScreenA), screenLayout("B", kScreenB)});
            QTRY_COMPARE(QGuiApplication::screens().size(), 2);
            QTRY_COMPARE(screenNamed("B")->geometry(), kScreenB);
        });
        QCursor::setPos(2500, 900);
        FakeSignInState auth;
        FakeRecordingState audio;
        {
            HUDMainController controller(&audio, &auth);
            controller.showAnimated();
            QCOMPARE(controller.window()->geometry(), QRect(2390, 806, 340, 68));

            setScreens(screens);
            QTRY_COMPARE(controller.window()->geometry(), expected);
            QCOMPARE(HUDWindowState::screenOf(controller.window())->name(), screen);
            QCOMPARE(storedFrame(env.defaults()), stored);
        }
        // The pointer goes to the screen where the panel ended up. A stored frame without a screen
        // name is not used, so the panel opens at that screen's bottom centre; for the smaller B
        // that is y = 720 - 68 - 150 = 502.
        QCursor::setPos(screen == QStringLiteral("A") ? QPoint(100, 100) : QPoint(2500, 500));
        HUDMainController reopened(&audio, &auth);
        reopened.showAnimated();
        QCOMPARE(reopened.window()->geometry(), next);
    }

    // Meeting panel

    void meetingPanelSitsAtTheTopOfTheMainScreen()
    {
        HudEnvironment env(QStringLiteral("panels-meeting"));
        FakeRecordingState audio;
        MeetingHUDController controller(&audio);
        QCOMPARE(controller.window()->geometry(), QRect(904, 50, 112, 68));
        QCOMPARE(controller.window()->windowOpacity(), 0.0);
        QVERIFY(!controller.window()->isVisible());
        controller.show();
        QVERIFY(controller.window()->isVisible());
        QCOMPARE(controller.window()->windowOpacity(), 1.0);
        QVERIFY(HudTest::saveScreenshot(controller.window(), QStringLiteral("meeting-panel-window")));

        // Dragged, hidden, shown again: same panel, same place, content still there.
        controller.window()->move(600, 400);
        controller.hide();
        QVERIFY(!controller.window()->isVisible());
        controller.show();
        QCOMPARE(controller.window()->pos(), QPoint(600, 400));
        QVERIFY(controller.view());
        QVERIFY(controller.view()->isVisible());
        QVERIFY(controller.view()->animationState()->shouldAnimate());
    }

    // The offset counts from the screen's own top edge, which is negative for a screen placed
    // above another: -1024 + 50 = -974.
    void meetingPanelFollowsAMainScreenThatDoesNotStartAtTheTop()
    {
        QCOMPARE(MeetingHUDController::initialFrame(QRect(0, -1024, 1280, 1024)), QRect(584, -974, 112, 68));
    }

    // View-tree search

    void findTextViewWalksDepthFirst()
    {
        QWidget root;
        auto* first = new QWidget(&root);
        auto* second = new QWidget(&root);
        auto* deep = new QPlainTextEdit(new QWidget(first));
        auto* shallow = new QTextEdit(second);
        QWidget* found = nullptr;
        QVERIFY(ViewTree::findTextView(&root, found));
        QCOMPARE(found, deep);
        QVERIFY(ViewTree::findTextView(shallow, found));
        QCOMPARE(found, shallow);
        QVERIFY(ViewTree::refreshTextView(&root));
        QWidget empty;
        // Cleared first, because it still points to the editor from the previous search and the
        // last check must see what the failed search leaves behind.
        found = nullptr;
        QVERIFY(!ViewTree::findTextView(&empty, found));
        QVERIFY(!found);
        QVERIFY(!ViewTree::refreshTextView(&empty));
    }
};

// Written out by hand because the platform plugin reads its settings while QApplication is being
// constructed: the layout file must be written and closed, and the environment variable set,
// before that line.
int main(int argc, char** argv)
{
    // Two screens side by side: A (primary, 1920 x 1080) and B (1280 x 1024) to its right.
    const QString layout =
        TestServices::scratchDir(QStringLiteral("panels-screens")) + QStringLiteral("/screens.json");
    QFile file(layout);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"screens": [
        {"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "B", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + layout.toUtf8());
    QApplication app(argc, argv);
    HudPanelsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hudpanels.moc"
