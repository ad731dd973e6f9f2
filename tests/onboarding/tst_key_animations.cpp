#include "onboarding/HandsFreeKeyVisualView.h"
#include "onboarding/KeyAnimationTimeline.h"
#include "onboarding/KeyVisualView.h"
#include "scheduler/ManualScheduler.h"

#include <QtTest>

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
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    void pushToTalkTimeline_data()
    {
        QTest::addColumn<double>("at");
        QTest::addColumn<bool>("pressed");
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
        QCOMPARE(view.isBorderRed(), glow);
    }

    void glowPulsesBetweenItsBoundsWhileLocked()
    {
        HandsFreeKeyVisualView view(*m_scheduler);
        view.show();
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
        QVERIFY(!view.isGlowDrawn());
        const QImage image = view.grab().toImage();
        const QColor corner = image.pixelColor(8, 8);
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
        QCOMPARE(m_scheduler->pendingCount(), 0);
        view.show();
        view.hide();
        view.show();
        m_scheduler->advance(6.4 * 2 + 0.1);
        // Started afresh by the last show and repeated twice since: one chain, not three.
        QCOMPARE(view.timeline().cyclesStarted(), 3);
        QCOMPARE(view.caption(), QStringLiteral("Tap"));
    }

    void destroyingTheViewLeavesNothingScheduled()
    {
        {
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
