/*
 * Moves a manual clock and checks what two animated key views show at chosen moments. init() gives
 * each test function, and each data row, a new scheduler that is both installed as the shared one
 * and passed to the views; cleanup() withdraws it again. Views are locals of the tests, so they
 * are gone before their scheduler is. Advances add up: a call moves the clock on from where the
 * last one left it, and a loop begins when its view is shown.
 */
#include "Screenshots.h"
#include "onboarding/HandsFreeKeyVisualView.h"
#include "onboarding/KeyAnimationTimeline.h"
#include "onboarding/KeyVisualView.h"
#include "scheduler/ManualScheduler.h"

#include <QtTest>

namespace {

// The same key drawn without its border's shadow, to tell the shadow from everything else on the key.
class KeyWithoutBorderShadow : public KeyVisualView
{
public:
    using KeyVisualView::KeyVisualView;

protected:
    BorderShadow borderShadow() const override
    {
        // Starts from the real shadow and changes nothing but its colour, so the two keys differ
        // in the shadow's visibility and in no measurement.
        BorderShadow none = KeyVisualView::borderShadow();
        none.colour = Qt::transparent;
        return none;
    }
};

} // namespace

// The two key illustrations run their loops on virtual time: each case shows the view, advances the clock to
// a moment of the loop and reads what is drawn there.
class KeyAnimationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(m_scheduler.get());
    }
    void cleanup()
    {
        // The shared pointer is cleared before the scheduler is destroyed, so Scheduler::shared()
        // cannot hand out a dead object in between.
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    void pushToTalkTimeline_data()
    {
        QTest::addColumn<double>("at");
        QTest::addColumn<bool>("pressed");
        // `column` and `visible` are separate because the caption's column appears before its
        // text: at 0.1 s the column and the word "Tap" are set while the opacity is still 0.05 or
        // less.
        QTest::addColumn<bool>("column");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("visible");
        // A tap starts dictation and the next tap ends it: the key is up while the person talks.
        QTest::newRow("0.1 key going down, caption still hidden")
            << 0.1 << true << true << QStringLiteral("Tap") << false;
        QTest::newRow("1.0 tapped") << 1.0 << false << true << QStringLiteral("Tap") << true;
        QTest::newRow("2.0 talk, the key up") << 2.0 << false << true << QStringLiteral("Talk") << true;
        QTest::newRow("3.5 tap again") << 3.5 << true << true << QStringLiteral("Tap Again") << true;
        QTest::newRow("3.8 tapped again") << 3.8 << false << true << QStringLiteral("Tap Again") << true;
        QTest::newRow("5.6 no column") << 5.6 << false << false << QString() << false;
        // The loop lasts 6.4 s, so 6.5 s is 0.1 s into the second round and expects the same
        // values as the first row.
        QTest::newRow("6.5 next cycle") << 6.5 << true << true << QStringLiteral("Tap") << false;
    }

    void pushToTalkTimeline()
    {
        QFETCH(double, at);
        QFETCH(bool, pressed);
        QFETCH(bool, column);
        QFETCH(QString, caption);
        QFETCH(bool, visible);
        KeyVisualView view(*m_scheduler);
        // Before it is shown the view is at rest; the loop must not start on construction.
        QVERIFY(!view.isPressed());
        QVERIFY(!view.showsCaptionColumn());
        view.show();
        m_scheduler->advance(at);
        QCOMPARE(view.isPressed(), pressed);
        QCOMPARE(view.showsCaptionColumn(), column);
        QCOMPARE(view.caption(), caption);
        QCOMPARE(view.captionOpacity() > 0.05, visible);
    }

    void captionsEnterFromTheRightAndLeaveToTheLeft()
    {
        KeyVisualView view(*m_scheduler);
        view.show();
        m_scheduler->advance(0.3); // half way in
        QVERIFY(view.captionOffset() > 0 && view.captionOffset() < 100);
        m_scheduler->advance(0.5); // 0.8: in place
        QCOMPARE(view.captionOffset(), 0.0);
        QCOMPARE(view.captionOpacity(), 1.0);
        m_scheduler->advance(0.8); // 1.6: leaving
        QVERIFY(view.captionOffset() < 0);
    }

    void heldKeyBorderCastsAShadowDownwards_data()
    {
        QTest::addColumn<double>("at");
        QTest::addColumn<bool>("held");
        QTest::newRow("0.15 held") << 0.15 << true;
        QTest::newRow("2.0 up") << 2.0 << false;
    }

    // The border's shadow shows only while the key is held, in a band along the border that reaches further
    // below the key than above it.
    void heldKeyBorderCastsAShadowDownwards()
    {
        QFETCH(double, at);
        QFETCH(bool, held);
        KeyVisualView key(*m_scheduler);
        KeyWithoutBorderShadow plain(*m_scheduler);
        // The cast gives both list elements one type, which the braced list needs. Both views are
        // shown before the clock moves, so they stand at the same moment of the loop when
        // compared.
        for (KeyVisualView* view : {&key, static_cast<KeyVisualView*>(&plain)}) {
            view->resize(300, 400);
            view->show();
        }
        m_scheduler->advance(at);
        QCOMPARE(key.isPressed(), held);
        const QImage shown = key.grab().toImage();
        const QImage without = plain.grab().toImage();
        QCOMPARE(shown.size(), without.size());
        // A square of 240 centred in 300 by 400: (300 - 240) / 2 = 30 from the left and (400 -
        // 240) / 2 = 80 from the top.
        const QRectF outline(30, 80, 240, 240); // the key, centred in the view
        int differing = 0;
        double below = 0;
        double above = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                // Positive where the shadow darkens the pixel. A lighter pixel gives a negative
                // value and still counts as a difference.
                const int darker = qGray(without.pixel(x, y)) - qGray(shown.pixel(x, y));
                if (darker == 0)
                    continue;
                ++differing;
                // Distance from the key's rounded outline (corner radius 14).
                const QPointF centre(x + 0.5, y + 0.5);
                // Distance to a rounded rectangle, measured from its inner corner points, 120 - 14
                // = 106 from the middle. Pixel (150, 325) has its centre at y 325.5: qx is -105.5,
                // qy is 125.5 - 106 = 19.5, and 19.5 - 14 gives 5.5, the distance below the edge
                // at 320. Inside the key the result is negative, so its absolute value is used.
                const double qx = std::abs(centre.x() - outline.center().x()) - (outline.width() / 2 - 14);
                const double qy = std::abs(centre.y() - outline.center().y()) - (outline.height() / 2 - 14);
                const double fromEdge = std::abs(std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) +
                                                 std::min(std::max(qx, qy), 0.0) - 14);
                QVERIFY2(fromEdge <= 8, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
                // The strip from 61 to 239 stays on the straight edges, clear of the rounded
                // corners, so the sums above and below compare like with like.
                if (x > 60 && x < 240 && y > outline.bottom())
                    below += darker;
                if (x > 60 && x < 240 && y < outline.top())
                    above += darker;
            }
        }
        // With the key up the two pictures must be identical to the pixel, so the shadow leaves no
        // faint trace.
        if (!held) {
            QCOMPARE(differing, 0);
            return;
        }
        QVERIFY(differing > 0);
        QVERIFY(Screenshots::save(shown, QStringLiteral("onboarding"), QStringLiteral("key-held")));
        QVERIFY(Screenshots::save(without, QStringLiteral("onboarding"),
                                  QStringLiteral("key-held-no-border-shadow")));
        // Both conditions are needed: the ratio alone would accept a shadow too weak to see, for
        // example 3 grey levels below against 1 above.
        QVERIFY2(below > 2 * above && below > 150, qPrintable(QStringLiteral("%1 %2").arg(below).arg(above)));
    }

    void handsFreeTimeline_data()
    {
        QTest::addColumn<double>("at");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("glow");
        QTest::newRow("0.15 first tap") << 0.15 << true << QStringLiteral("Tap to Start") << false;
        QTest::newRow("0.5 released") << 0.5 << false << QStringLiteral("Tap to Start") << false;
        QTest::newRow("2.0 locked") << 2.0 << false << QStringLiteral("Recording Locked") << true;
        QTest::newRow("3.5 second tap") << 3.5 << true << QStringLiteral("Tap to Stop") << false;
        QTest::newRow("4.0 stopped") << 4.0 << false << QStringLiteral("Tap to Stop") << false;
        QTest::newRow("6.0 no column") << 6.0 << false << QString() << false;
    }

    void handsFreeTimeline()
    {
        QFETCH(double, at);
        QFETCH(bool, pressed);
        QFETCH(QString, caption);
        QFETCH(bool, glow);
        HandsFreeKeyVisualView view(*m_scheduler);
        view.show();
        m_scheduler->advance(at);
        QCOMPARE(view.isPressed(), pressed);
        QCOMPARE(view.caption(), caption);
        QCOMPARE(view.isGlowDrawn(), glow);
        // The red border and the glow go together, so one column of the table serves for both.
        QCOMPARE(view.isBorderRed(), glow);
    }

    void glowPulsesBetweenItsBoundsWhileLocked()
    {
        HandsFreeKeyVisualView view(*m_scheduler);
        view.show();
        // The glow starts near its lower bound of 0.3. The loop below then samples 120 frames of
        // 1/60 s, two seconds in all, and the starting values 1 and 0 are replaced by the first
        // sample.
        m_scheduler->advance(1.4);
        QVERIFY(qAbs(view.glowOpacity() - 0.3) < 0.02);
        double low = 1, high = 0;
        for (int i = 0; i < 120; ++i) {
            m_scheduler->advance(1.0 / 60);
            low = std::min(low, view.glowOpacity());
            high = std::max(high, view.glowOpacity());
        }
        QVERIFY(low >= 0.29);
        QVERIFY(high > 0.45 && high <= 0.5);
        // Outside the locked phase nothing is drawn, whatever opacity is left over.
        m_scheduler->advance(3.5 - 1.4 - 2.0);
        // The clock now stands at 3.5 s (1.4 + 2.0 + 0.1), the moment of the second tap in the
        // table above.
        QVERIFY(!view.isGlowDrawn());
        const QImage image = view.grab().toImage();
        const QColor corner = image.pixelColor(8, 8);
        // Fails only for a clearly red pixel, with red at 200 or more and green at 150 or less. A
        // white background passes through its high green value.
        QVERIFY2(corner.red() < 200 || corner.green() > 150, "no red glow outside the key");
    }

    void hidingStopsTheLoopAndShowingStartsOne()
    {
        KeyVisualView view(*m_scheduler);
        view.show();
        m_scheduler->advance(1.0);
        QVERIFY(view.timeline().isRunning());
        view.hide();
        QVERIFY(!view.timeline().isRunning());
        // Hiding must cancel the scheduled step, not just ignore it when it comes due.
        QCOMPARE(m_scheduler->pendingCount(), 0);
        view.show();
        view.hide();
        view.show();
        // The last show starts rounds at 0, 6.4 and 12.8 s, and the clock stops 12.9 s after it,
        // 0.1 s into the third. A chain surviving from an earlier show would add starts of its
        // own.
        m_scheduler->advance(6.4 * 2 + 0.1);
        // Started afresh by the last show and repeated twice since: one chain, not three.
        QCOMPARE(view.timeline().cyclesStarted(), 3);
        QCOMPARE(view.caption(), QStringLiteral("Tap"));
    }

    void destroyingTheViewLeavesNothingScheduled()
    {
        {
            // The inner scope destroys the view in mid-loop while the scheduler still lives, so
            // what is pending can be counted afterwards.
            HandsFreeKeyVisualView view(*m_scheduler);
            view.show();
            m_scheduler->advance(2.0);
        }
        QCOMPARE(m_scheduler->pendingCount(), 0);
    }

private:
    std::unique_ptr<ManualScheduler> m_scheduler;
};

QTEST_MAIN(KeyAnimationsTest)
#include "tst_key_animations.moc"
