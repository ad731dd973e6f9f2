#include "TestServices.h"
#include "web_auth/SingleInstance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

// The per-user guard over a real local socket.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    QString folder;

    // A later process's handover, beside this one's event loop, as another process would do it; true when
    // the running instance took it.
    bool forwardFromAnotherThread(const QList<QUrl>& urls)
    {
        std::atomic<int> taken = -1;
        std::thread other([&] {
            SingleInstance later(folder);
            taken = later.forward(urls) ? 1 : 0;
        });
        (void)QTest::qWaitFor([&] { return taken >= 0; }, 20000);
        other.join();
        return taken == 1;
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
        QVERIFY(forwardFromAnotherThread(urls));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).value<QList<QUrl>>(), urls);

        // No addresses: only "come to the front".
        QVERIFY(forwardFromAnotherThread({}));
        QCOMPARE(received.size(), 2);
        QVERIFY(received.at(1).at(0).value<QList<QUrl>>().isEmpty());
    }

    // An instance that is quitting takes nothing handed to it: the later start is told so, waits for its
    // end, and then holds the claim itself.
    void aQuittingInstanceTakesNothingAndALaterStartFollowsIt()
    {
        auto first = std::make_unique<SingleInstance>(folder);
        QVERIFY(first->claim());
        QSignalSpy received(first.get(), &SingleInstance::urlsReceived);
        first->beginQuit();
        QVERIFY(!forwardFromAnotherThread({QUrl(QStringLiteral("talvo:"))}));
        QCOMPARE(received.size(), 0);

        SingleInstance later(folder);
        QVERIFY(!later.claim());
        QTimer::singleShot(200, first.get(), [&first] { first.reset(); });
        QTRY_VERIFY(!first);
        QVERIFY(later.claimOnceFree(5000));
        QVERIFY(later.isRunningInstance());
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
        holder.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), QStringLiteral("--no-fork"),
                                               folder + QStringLiteral("/talvo.lock"), QStringLiteral("-c"),
                                               QStringLiteral("echo locked; exec sleep 30")});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY(holder.canReadLine());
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
