/*
 * Tests two schedulers that share the calls after() and cancel() and the notion of a context
 * object. ManualScheduler runs due work inside advance(), so its tests need no waiting and compare
 * exact counts and order. QtScheduler needs a running event loop, so its tests spin one with QTRY
 * macros or qWait() and use delays of a few milliseconds. In both, work tied to a context must not
 * run once that context is destroyed.
 */
#include "scheduler/ManualScheduler.h"
#include "scheduler/QtScheduler.h"

#include <QtTest>

class SchedulerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void thirtySecondRuleRunsInVirtualTime()
    {
        ManualScheduler scheduler;
        QObject owner;
        bool cleanedUp = false;
        scheduler.after(30.0, &owner, [&] { cleanedUp = true; });
        scheduler.advance(29.9);
        QVERIFY(!cleanedUp);
        scheduler.advance(0.1);
        QVERIFY(cleanedUp);
        QCOMPARE(scheduler.pendingCount(), 0);
    }

    void dueWorkRunsInOrderIncludingWorkScheduledWhileAdvancing()
    {
        ManualScheduler scheduler;
        QStringList order;
        scheduler.after(1.0, nullptr, [&] {
            order << QStringLiteral("a@1");
            // Scheduled while the clock stands at 1, so it is due at 1.5 and must run within the
            // same advance(5), ahead of the work due at 2. Time therefore has to stop at each due
            // moment instead of jumping to 5. Work due at the same moment, a and b, keeps the
            // order in which it was scheduled.
            scheduler.after(0.5, nullptr, [&] { order << QStringLiteral("c@1.5"); });
        });
        scheduler.after(2.0, nullptr, [&] { order << QStringLiteral("d@2"); });
        scheduler.after(1.0, nullptr, [&] { order << QStringLiteral("b@1"); });
        scheduler.advance(5);
        QCOMPARE(order, (QStringList{"a@1", "b@1", "c@1.5", "d@2"}));
    }

    void decimalDelaysAddUp()
    {
        ManualScheduler scheduler;
        int runs = 0;
        // None of 0.1, 0.2 and 0.3 is exact as a binary fraction, yet the two steps together must
        // reach the due time.
        scheduler.after(0.3, nullptr, [&] { ++runs; });
        scheduler.advance(0.1);
        scheduler.advance(0.2);
        QCOMPARE(runs, 1);
    }

    void repeatingWorkAndCancellation()
    {
        ManualScheduler scheduler;
        int ticks = 0;
        const auto id = scheduler.every(60.0, nullptr, [&] { ++ticks; });
        scheduler.advance(59);
        QCOMPARE(ticks, 0);
        // The clock goes from 59 to 180, which passes 60 and 120 and lands on 180. One advance
        // makes up all three ticks, and work due exactly at the end is included.
        scheduler.advance(121);
        QCOMPARE(ticks, 3);
        QVERIFY(scheduler.isActive(id));
        scheduler.cancel(id);
        scheduler.advance(600);
        QCOMPARE(ticks, 3);
    }

    void destroyedContextCancelsWork()
    {
        ManualScheduler scheduler;
        auto* owner = new QObject;
        bool ran = false;
        scheduler.after(1.0, owner, [&] { ran = true; });
        delete owner;
        scheduler.advance(2);
        QVERIFY(!ran);
        QCOMPARE(scheduler.pendingCount(), 0);
    }

    void clockFollowsVirtualTime()
    {
        ManualScheduler scheduler;
        const QDateTime start = scheduler.now();
        scheduler.advance(90);
        QCOMPARE(start.secsTo(scheduler.now()), 90);
        QCOMPARE(scheduler.uptime(), 90.0);
    }

    void realSchedulerRunsAndCancels()
    {
        QtScheduler scheduler;
        QObject owner;
        int ran = 0;
        scheduler.after(0.01, &owner, [&] { ++ran; });
        // Adds 100 rather than 1, so a cancelled call that still ran could not be mistaken for the
        // wanted one.
        const auto cancelled = scheduler.after(0.01, &owner, [&] { ran += 100; });
        scheduler.cancel(cancelled);
        QTRY_COMPARE(ran, 1);
        // Waits well past the 10 ms delay, so that a late or repeated run would still be seen.
        QTest::qWait(30);
        QCOMPARE(ran, 1);
    }

    void realSchedulerDropsWorkOfDestroyedContext()
    {
        QtScheduler scheduler;
        auto* owner = new QObject;
        bool ran = false;
        const auto id = scheduler.after(0.01, owner, [&] { ran = true; });
        delete owner;
        QTest::qWait(40);
        QVERIFY(!ran);
        // The id was never cancelled by hand; losing its context is enough to make it inactive.
        QVERIFY(!scheduler.isActive(id));
    }

    void realSchedulerAcceptsWorkFromOtherThreads()
    {
        QtScheduler scheduler;
        QObject owner;
        Qt::HANDLE ranOn = nullptr;
        // The worker ends as soon as after() returns and never runs an event loop, so a timer
        // living there could not fire. The work has to move to the scheduler's own thread, which
        // is the test's, and runs once QTRY_VERIFY spins the loop there. A zero delay must not
        // mean a direct call on the worker either.
        QThread* worker =
            QThread::create([&] { scheduler.after(0, &owner, [&] { ranOn = QThread::currentThreadId(); }); });
        worker->start();
        worker->wait();
        delete worker;
        QTRY_VERIFY(ranOn != nullptr);
        QCOMPARE(ranOn, QThread::currentThreadId());
    }
};

QTEST_GUILESS_MAIN(SchedulerTest)
#include "tst_scheduler.moc"
