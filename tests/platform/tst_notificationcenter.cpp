/*
 * Pins down how NotificationCenter delivers: within post(), on the posting thread, in registration
 * order, and filtered by name and optionally by sender. Each test builds its own center, registers
 * lambdas that count or record calls, posts, and compares the result straight away without running
 * an event loop. The context object given to observe() bounds the life of the registration, so
 * several tests delete a context or a sender to see what delivery does afterwards.
 */
#include "notifications/NotificationCenter.h"

#include <QtTest>

class NotificationCenterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliversPayloadSynchronouslyInRegistrationOrder()
    {
        NotificationCenter center;
        QObject context;
        QStringList seen;
        center.observe(QStringLiteral("chatChanged"), &context, [&](const Notification& n) {
            seen << QStringLiteral("first:") + n.userInfo.value(QStringLiteral("chatId")).toString();
        });
        center.observe(QStringLiteral("chatChanged"), &context,
                       [&](const Notification&) { seen << QStringLiteral("second"); });
        center.observe(QStringLiteral("other"), &context,
                       [&](const Notification&) { seen << QStringLiteral("other"); });
        center.post(QStringLiteral("chatChanged"), {{QStringLiteral("chatId"), QStringLiteral("42")}});
        // The list is compared with no event loop in between, so a queued delivery would leave it
        // empty here. The observer of the other name must not appear.
        QCOMPARE(seen, (QStringList{"first:42", "second"}));
    }

    void senderFilter()
    {
        NotificationCenter center;
        QObject context, wanted, stranger;
        int fromWanted = 0, fromAnyone = 0;
        center.observe(
            QStringLiteral("messageUpdated"), &context, [&](const Notification&) { ++fromWanted; }, &wanted);
        center.observe(QStringLiteral("messageUpdated"), &context,
                       [&](const Notification&) { ++fromAnyone; });
        // Three posts: from the wanted sender, from another object, and with no sender. The
        // filtered observer takes the first alone and ends at 1; the unfiltered one takes all and
        // ends at 3.
        center.post(QStringLiteral("messageUpdated"), {}, &wanted);
        center.post(QStringLiteral("messageUpdated"), {}, &stranger);
        center.post(QStringLiteral("messageUpdated"));
        QCOMPARE(fromWanted, 1);
        QCOMPARE(fromAnyone, 3);
    }

    void filterOnDestroyedSenderMatchesNothing()
    {
        NotificationCenter center;
        QObject context;
        auto* sender = new QObject;
        int count = 0;
        center.observe(
            QStringLiteral("n"), &context, [&](const Notification&) { ++count; }, sender);
        delete sender;
        // This post carries a null sender, which is also what a guarded pointer to the deleted
        // object would hold. A filter whose object is gone must still count as a filter; treated
        // as null it would match here, or act as no filter, and the count would be 1.
        center.post(QStringLiteral("n"), {}, nullptr);
        QCOMPARE(count, 0);
    }

    void observerGoesWithItsContext()
    {
        NotificationCenter center;
        auto* context = new QObject;
        int count = 0;
        center.observe(QStringLiteral("userDidLogout"), context, [&](const Notification&) { ++count; });
        center.post(QStringLiteral("userDidLogout"));
        delete context;
        center.post(QStringLiteral("userDidLogout"));
        QCOMPARE(count, 1);
        QCOMPARE(center.observerCount(QStringLiteral("userDidLogout")), 0);
    }

    void handlerMayRemoveObserversDuringDelivery()
    {
        NotificationCenter center;
        QObject first;
        auto* second = new QObject;
        int secondCalls = 0;
        // The first handler deletes the context of the second while post() is still delivering.
        // The second was registered when the post began, so its context has to be looked at again
        // just before its turn; a list fixed at the start would still call it.
        center.observe(QStringLiteral("n"), &first, [&](const Notification&) { delete second; });
        center.observe(QStringLiteral("n"), second, [&](const Notification&) { ++secondCalls; });
        center.post(QStringLiteral("n"));
        QCOMPARE(secondCalls, 0);
    }

    void deliveryHappensOnThePostingThread()
    {
        NotificationCenter center;
        QObject context;
        Qt::HANDLE deliveredOn = nullptr;
        center.observe(QStringLiteral("n"), &context,
                       [&](const Notification&) { deliveredOn = QThread::currentThreadId(); });
        Qt::HANDLE workerId = nullptr;
        QThread* worker = QThread::create([&] {
            workerId = QThread::currentThreadId();
            center.post(QStringLiteral("n"));
        });
        worker->start();
        // The test's thread is blocked here and runs no event loop, so a delivery queued to the
        // thread of the context would not have happened by the comparison. Waiting for the worker
        // also makes both thread ids ready to read without a lock.
        worker->wait();
        delete worker;
        QCOMPARE(deliveredOn, workerId);
    }
};

QTEST_GUILESS_MAIN(NotificationCenterTest)
#include "tst_notificationcenter.moc"
