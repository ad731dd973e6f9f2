#include "TestServices.h"
#include "web_auth/SingleInstance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

// The per-user guard over a real local socket.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    QString folder;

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
        QVERIFY(second.forward(urls));
        QVERIFY(received.wait(5000));
        QCOMPARE(received.at(0).at(0).value<QList<QUrl>>(), urls);

        // No addresses: only "come to the front".
        QVERIFY(second.forward({}));
        QTRY_COMPARE(received.size(), 2);
        QVERIFY(received.at(1).at(0).value<QList<QUrl>>().isEmpty());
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
