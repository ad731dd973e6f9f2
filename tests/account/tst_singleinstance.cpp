#include "TestServices.h"
#include "web_auth/SingleInstance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

// The per-user guard over a real local socket.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    QString folder;

    // A later process's start, beside this one's event loop, as another process would make it.
    SingleInstance::Start startFromAnotherThread(const QList<QUrl>& urls,
                                                 SingleInstance::Patience patience = {})
    {
        std::atomic<int> result = -1;
        std::thread other([&] {
            QEventLoop dispatcher; // what an instance listens with needs this thread's event dispatcher
            SingleInstance later(folder);
            result = int(later.claimOrHandOver(urls, patience));
        });
        (void)QTest::qWaitFor([&] { return result >= 0; }, 90000);
        other.join();
        return SingleInstance::Start(result.load());
    }

    // A process that holds the lock and never listens: a Talvo that does not answer, alive until killed.
    static bool holdTheLock(QProcess& holder, const QString& folder)
    {
        holder.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), QStringLiteral("--no-fork"),
                                               folder + QStringLiteral("/talvo.lock"), QStringLiteral("-c"),
                                               QStringLiteral("echo locked; exec sleep 30")});
        return holder.waitForStarted() && QTest::qWaitFor([&] { return holder.canReadLine(); }, 10000);
    }

private Q_SLOTS:
    void init() { folder = TestServices::scratchDir(QStringLiteral("single")); }

    void secondInstanceForwardsItsAddresses()
    {
        SingleInstance first(folder);
        QVERIFY(first.claim());
        QSignalSpy received(&first, &SingleInstance::urlsReceived);

        SingleInstance second(folder);
        QVERIFY(!second.claim());
        const QList<QUrl> urls{
            QUrl(QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=a%2Bb&user_id=1")),
            QUrl(QStringLiteral("talvo:"))};
        QCOMPARE(startFromAnotherThread(urls), SingleInstance::Start::handedOver);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).value<QList<QUrl>>(), urls);

        // No addresses: only "come to the front".
        QCOMPARE(startFromAnotherThread({}), SingleInstance::Start::handedOver);
        QCOMPARE(received.size(), 2);
        QVERIFY(received.at(1).at(0).value<QList<QUrl>>().isEmpty());
    }

    // A running instance that is busy (its event loop held up: it is still starting, or at work) answers
    // late. The later start waits for the answer on the one offer it made and hands over: its addresses
    // arrive once.
    void aBusyInstanceIsHandedOverToWhenItAnswers()
    {
        SingleInstance first(folder);
        QVERIFY(first.claim());
        QSignalSpy received(&first, &SingleInstance::urlsReceived);
        std::atomic<int> result = -1;
        std::thread other([&] {
            SingleInstance later(folder);
            result = int(later.claimOrHandOver({QUrl(QStringLiteral("talvo:"))}, {}));
        });
        QThread::msleep(1500); // busy: nothing is answered meanwhile
        QVERIFY(QTest::qWaitFor([&] { return result >= 0; }, 30000));
        other.join();
        QCOMPARE(SingleInstance::Start(result.load()), SingleInstance::Start::handedOver);
        QCOMPARE(received.size(), 1);
    }

    // A holder that neither answers nor ends is left as it is: the later start gives up, and does not run.
    // Once the holder is gone, a start runs.
    void aHolderThatNeverAnswersIsNotRunBeside()
    {
        QProcess holder;
        QVERIFY(holdTheLock(holder, folder));
        QCOMPARE(startFromAnotherThread({}, {.answerMs = 300}), SingleInstance::Start::holderDoesNotAnswer);
        QCOMPARE(holder.state(), QProcess::Running);
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(startFromAnotherThread({}, {.answerMs = 300}), SingleInstance::Start::run);
    }

    // A holder that dies without answering frees the lock: the start that waited runs.
    void aStartRunsOnceASilentHolderEnds()
    {
        QProcess holder;
        QVERIFY(holdTheLock(holder, folder));
        QTimer::singleShot(300, &holder, [&holder] { holder.kill(); });
        QCOMPARE(startFromAnotherThread({}), SingleInstance::Start::run);
    }

    // An instance that is quitting takes nothing handed to it: the later start is told so, waits for its
    // end (longer than a holder that does not answer is given), and then holds the claim itself.
    void aQuittingInstanceTakesNothingAndALaterStartFollowsIt()
    {
        auto first = std::make_unique<SingleInstance>(folder);
        QVERIFY(first->claim());
        QSignalSpy received(first.get(), &SingleInstance::urlsReceived);
        first->beginQuit();
        QTimer::singleShot(1000, first.get(), [&first] { first.reset(); });
        QCOMPARE(startFromAnotherThread({QUrl(QStringLiteral("talvo:"))}, {.answerMs = 300, .quitMs = 20000}),
                 SingleInstance::Start::run);
        QVERIFY(!first);
        QCOMPARE(received.size(), 0);
    }

    // A start that waits long for a quitting instance says so once, for the person who started it, and goes
    // on waiting; one whose wait is short says nothing.
    void aLongWaitForAQuitIsToldOnce_data()
    {
        QTest::addColumn<int>("quitMs");
        QTest::addColumn<int>("sayAfterMs");
        QTest::addColumn<int>("told");
        QTest::newRow("long") << 2500 << 300 << 1;
        QTest::newRow("short") << 200 << 5000 << 0;
    }
    void aLongWaitForAQuitIsToldOnce()
    {
        QFETCH(int, quitMs);
        QFETCH(int, sayAfterMs);
        QFETCH(int, told);
        auto first = std::make_unique<SingleInstance>(folder);
        QVERIFY(first->claim());
        first->beginQuit();
        QTimer::singleShot(quitMs, first.get(), [&first] { first.reset(); });
        std::atomic<int> result = -1;
        std::atomic<int> notices = 0;
        std::thread other([&] {
            QEventLoop dispatcher;
            SingleInstance later(folder);
            connect(
                &later, &SingleInstance::waitingLongForQuit, &later, [&notices] { ++notices; },
                Qt::DirectConnection);
            result = int(later.claimOrHandOver(
                {}, {.answerMs = 300, .quitMs = 20000, .sayWaitingAfterMs = sayAfterMs}));
        });
        (void)QTest::qWaitFor([&] { return result >= 0; }, 30000);
        other.join();
        QCOMPARE(SingleInstance::Start(result.load()), SingleInstance::Start::run);
        QVERIFY(!first);
        QCOMPARE(notices.load(), told);
    }

    // Two starts while the running instance quits: once it has ended, one of them runs and the other hands
    // over to it. Never two.
    void twoStartsDuringAQuitEndWithOneInstance()
    {
        auto first = std::make_unique<SingleInstance>(folder);
        QVERIFY(first->claim());
        first->beginQuit();
        std::atomic<int> runs = 0;
        std::atomic<int> handedOver = 0;
        std::atomic<int> received = 0;
        const auto start = [&] {
            QEventLoop loop; // first: what the instance listens with needs this thread's event dispatcher
            SingleInstance later(folder);
            const SingleInstance::Start result =
                later.claimOrHandOver({}, {.answerMs = 300, .quitMs = 20000});
            if (result == SingleInstance::Start::handedOver)
                ++handedOver;
            if (result != SingleInstance::Start::run)
                return;
            ++runs;
            // The one that runs answers the other from its event loop, a moment after it took the lock.
            QThread::msleep(300);
            connect(&later, &SingleInstance::urlsReceived, &loop, [&] {
                ++received;
                loop.quit();
            });
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
        };
        std::thread second(start);
        std::thread third(start);
        QTimer::singleShot(1000, first.get(), [&first] { first.reset(); });
        QVERIFY(QTest::qWaitFor([&] { return runs + handedOver >= 2 && received > 0; }, 30000));
        second.join();
        third.join();
        QCOMPARE(runs.load(), 1);
        QCOMPARE(handedOver.load(), 1);
    }

    void theGuardIsFreedWithItsOwner()
    {
        {
            SingleInstance first(folder);
            QVERIFY(first.claim());
        }
        SingleInstance next(folder);
        QVERIFY(next.claim());
    }

    // What a crashed or killed instance leaves behind never keeps the next one from starting.
    void aLeftoverLockFileIsTakenOver_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("a dead process") << QByteArray("999999\n");
        QTest::newRow("garbage") << QByteArray("\x00\xff not a pid");
    }

    void aLeftoverLockFileIsTakenOver()
    {
        QFETCH(QByteArray, contents);
        QFile leftover(folder + QStringLiteral("/talvo.lock"));
        QVERIFY(leftover.open(QIODevice::WriteOnly | QIODevice::Truncate));
        leftover.write(contents);
        leftover.close();
        SingleInstance instance(folder);
        QVERIFY(instance.claim());
        SingleInstance second(folder);
        QVERIFY(!second.claim());
    }

    void aLockHeldByAnotherLivingProcessIsRespected()
    {
        QProcess holder;
        QVERIFY(holdTheLock(holder, folder));
        SingleInstance instance(folder);
        QVERIFY(!instance.claim());
        holder.kill();
        holder.waitForFinished();
        QVERIFY(instance.claim());
    }

    void oversizedMessagesAreDropped()
    {
        SingleInstance first(folder);
        QVERIFY(first.claim());
        QSignalSpy received(&first, &SingleInstance::urlsReceived);
        QLocalSocket socket;
        socket.connectToServer(first.socketPath());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(QByteArray(SingleInstance::maxMessageBytes + 10, 'x'));
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        QTest::qWait(200);
        QCOMPARE(received.size(), 0);
    }

    void addressesAmongArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("program only") << QStringList{QStringLiteral("talvo")} << QStringList{};
        QTest::newRow("callback") << QStringList{QStringLiteral("talvo"),
                                                 QStringLiteral("com.talvo.oauth:/oauthredirect?x=1")}
                                  << QStringList{QStringLiteral("com.talvo.oauth:/oauthredirect?x=1")};
        QTest::newRow("file path and option are not addresses")
            << QStringList{QStringLiteral("talvo"), QStringLiteral("/home/a/notes.md"),
                           QStringLiteral("--verbose"), QStringLiteral("talvo:")}
            << QStringList{QStringLiteral("talvo:")};
    }

    void addressesAmongArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, urls);
        QStringList found;
        for (const QUrl& url : SingleInstance::urlsFromArguments(arguments))
            found.append(url.toString());
        QCOMPARE(found, urls);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
