// How the hotkeys' panel notifications open and close the text-input panel, and how every dismissal is
// reported back exactly once.
#include "LogCapture.h"

#include "app/TextInputPanelRouter.h"
#include "hud/TextInputPanel.h"
#include "input/HotkeyNotifications.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"

#include <QtTest>

namespace {

// A panel whose hide completes only when the test says so.
class FakePanel : public TextInputPanel
{
public:
    // The list is held by reference and shared with every other panel of the same world, so calls
    // on different panels land in one sequence and their order can be compared.
    explicit FakePanel(QStringList& calls)
        : m_calls(calls)
    {}
    void setSelectedText(const QString& text) override { m_calls.append(QStringLiteral("select ") + text); }
    void showAnimated() override
    {
        visible = true;
        m_calls.append(QStringLiteral("show"));
    }
    void hideAnimated(std::function<void()> completion) override
    {
        m_calls.append(QStringLiteral("hide"));
        // The completion is stored, not run, so a hide stays unfinished until completeHide. A
        // second hide before that replaces the first completion.
        pending = std::move(completion);
    }
    bool isWindowVisible() const override { return visible; }
    void completeHide()
    {
        // The window counts as hidden before the completion runs, so a completion that asks
        // isWindowVisible gets false, as after a real hide.
        visible = false;
        // The completion is taken out of the field before it is called. It therefore runs at most
        // once, and may itself start a new hide without its stored completion being wiped.
        if (pending)
            std::exchange(pending, {})();
    }

    bool visible = false;
    std::function<void()> pending;

private:
    QStringList& m_calls;
};

// Member order matters here: the router is declared after the center, scheduler, call list and
// panel list that it or its panel factory use, so it is built after them and destroyed before
// them.
struct RoutingWorld
{
    RoutingWorld()
        : router(center, scheduler, [this] {
            auto panel = std::make_unique<FakePanel>(calls);
            // The raw pointer is noted before ownership passes to the router. The list is a count
            // of panels built and a way to identify the newest, and it owns nothing.
            panels.append(panel.get());
            return panel;
        })
    {
        center.observe(HotkeyNotifications::textInputHUDDidHide(), &context,
                       [this](const Notification&) { ++reports; });
    }
    // The cast holds because the factory above builds only FakePanel. With no panel in the router
    // the result is null.
    FakePanel* panel() const { return static_cast<FakePanel*>(router.panel()); }
    void post(const QString& name, const QVariantMap& userInfo = {}) { center.post(name, userInfo); }

    QObject coordinator; // stands in for the recording coordinator the hotkeys send along
    QObject context;
    NotificationCenter center;
    ManualScheduler scheduler;
    QStringList calls;
    QList<FakePanel*> panels;
    int reports = 0;
    TextInputPanelRouter router;

    // Works on a copy of the given entries and adds the coordinator last, so a coordinator already
    // among them would be replaced.
    QVariantMap withCoordinator(const QVariantMap& more = {})
    {
        QVariantMap info = more;
        info.insert(HotkeyNotifications::audioManagerKey(), QVariant::fromValue(&coordinator));
        return info;
    }
};

} // namespace

class PanelRoutingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The scheduler is never advanced, so the single report has to come from within the post
    // itself.
    void aDismissalWithoutAPanelReportsAtOnce()
    {
        RoutingWorld world;
        world.post(HotkeyNotifications::dismissTextInputHUD());
        QCOMPARE(world.reports, 1);
        QVERIFY(world.panels.isEmpty());
    }

    void aShowReusesThePanelAndAnOverlayReplacesIt()
    {
        RoutingWorld world;
        world.post(HotkeyNotifications::showTextInputHUD(), world.withCoordinator());
        // An empty selection counts as a plain show: the same panel is shown again and no "select"
        // call is recorded.
        world.post(HotkeyNotifications::showTextInputHUD(),
                   world.withCoordinator({{HotkeyNotifications::selectedTextKey(), QString()}}));
        QCOMPARE(world.panels.size(), 1);
        QCOMPARE(world.calls, (QStringList{"show", "show"}));
        world.post(HotkeyNotifications::showSelectedTextOverlay(),
                   world.withCoordinator({{HotkeyNotifications::selectedTextKey(), QStringLiteral("abc")}}));
        // Each overlay gets a fresh panel, which takes the count from one to three: the plain
        // panel, then "abc", then "def".
        world.post(HotkeyNotifications::showSelectedTextOverlay(),
                   world.withCoordinator({{HotkeyNotifications::selectedTextKey(), QStringLiteral("def")}}));
        QCOMPARE(world.panels.size(), 3);
        QCOMPARE(world.router.panel(), world.panels.last());
        // Skipping the two plain shows leaves the replacements. The old panel is told to hide
        // first, and the text is set before the new panel shows. No hide is ever completed here,
        // so a replacement doesn't wait for one.
        QCOMPARE(world.calls.mid(2),
                 (QStringList{"hide", "select abc", "show", "hide", "select def", "show"}));
        QCOMPARE(world.reports, 0);
    }

    void aShowWithoutItsPayloadIsRefusedAndReported_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<QString>("line");
        QTest::newRow("panel without coordinator")
            << HotkeyNotifications::showTextInputHUD() << QVariantMap{}
            << QStringLiteral("❌ AppDelegate: Missing required userInfo in showTextInputHUD notification");
        // The text is present but the coordinator isn't, so the logged key list must name just
        // selectedText.
        QTest::newRow("overlay without coordinator")
            << HotkeyNotifications::showSelectedTextOverlay() << QVariantMap{{"selectedText", "abc"}}
            << QStringLiteral("   userInfo keys: [selectedText]");
    }

    void aShowWithoutItsPayloadIsRefusedAndReported()
    {
        QFETCH(QString, name);
        QFETCH(QVariantMap, userInfo);
        QFETCH(QString, line);
        RoutingWorld world;
        // The capture has to exist before the post, because the refusal is logged while the post
        // runs.
        LogCapture log;
        world.post(name, userInfo);
        QVERIFY(world.panels.isEmpty());
        QCOMPARE(log.count(line), 1);
        // Nothing is shown, so the hotkeys hear that no panel is up.
        QCOMPARE(world.reports, 1);
    }

    // The completion at 0.2 comes before the failsafe and does the reporting. At 0.5 the failsafe
    // has already reported, so the late completion must add nothing.
    void aDismissalIsReportedOnce_data()
    {
        QTest::addColumn<double>("completesAfter"); // negative: never
        QTest::addColumn<QString>("reporter");
        QTest::newRow("completion first")
            << 0.2 << "📱 AppDelegate: Text input HUD fully hidden, posting notification";
        QTest::newRow("never completes")
            << -1.0 << "📱 AppDelegate: Primary failsafe timer triggered for text input HUD dismissal";
        QTest::newRow("completes late")
            << 0.5 << "📱 AppDelegate: Primary failsafe timer triggered for text input HUD dismissal";
    }

    void aDismissalIsReportedOnce()
    {
        QFETCH(double, completesAfter);
        QFETCH(QString, reporter);
        RoutingWorld world;
        LogCapture log;
        world.post(HotkeyNotifications::showTextInputHUD(), world.withCoordinator());
        world.post(HotkeyNotifications::dismissTextInputHUD());
        if (completesAfter >= 0) {
            world.scheduler.advance(completesAfter);
            world.panel()->completeHide();
        }
        // Runs well past the primary failsafe, so that any further timer still waiting would show
        // up as a second report or as the extreme log line.
        world.scheduler.advance(2.0);
        QCOMPARE(world.reports, 1);
        QCOMPARE(log.count(reporter), 1);
        QCOMPARE(
            log.count(QStringLiteral("📱 AppDelegate: EXTREME failsafe timer triggered for text input HUD "
                                     "dismissal")),
            0);
        // Only a completion ahead of the failsafe is confirmed: 0.2 gives one line, while 0.5 and
        // -1 give none.
        QCOMPARE(log.count(QStringLiteral("📱 AppDelegate: Confirmed HUD is fully hidden")),
                 completesAfter >= 0 && completesAfter < 0.4 ? 1 : 0);
        // The panel stays for the next show.
        world.post(HotkeyNotifications::showTextInputHUD(), world.withCoordinator());
        // Holds even in the row where the hide never completed: an unfinished hide doesn't make
        // the router build another panel.
        QCOMPARE(world.panels.size(), 1);
    }

    // Unlike the text-input dismissal, neither the completed hide nor two seconds of timers may
    // produce a report.
    void dismissingTheOverlayHidesWithoutAReport()
    {
        RoutingWorld world;
        world.post(HotkeyNotifications::showSelectedTextOverlay(),
                   world.withCoordinator({{HotkeyNotifications::selectedTextKey(), QStringLiteral("abc")}}));
        world.post(HotkeyNotifications::dismissSelectedTextOverlay());
        world.panel()->completeHide();
        world.scheduler.advance(2.0);
        QCOMPARE(world.calls.last(), QStringLiteral("hide"));
        QCOMPARE(world.reports, 0);
    }
};

QTEST_GUILESS_MAIN(PanelRoutingTest)
#include "tst_panel_routing.moc"
