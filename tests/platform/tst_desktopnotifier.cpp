#include "desktop_notifications/DesktopNotifier.h"

#include "FakeNotificationServer.h"
#include "TestServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

// Stands in for the desktop's file manager: keeps the addresses it is asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class DesktopNotifierTest : public QObject
{
    Q_OBJECT

    // The tests of a run share one session bus, and Talvo under other tests notifies on it too: the fake
    // server's notices are told apart by who sent them.
    static QString us() { return QDBusConnection::sessionBus().baseService(); }

private Q_SLOTS:
    void theDesktopServerReceivesTitleAndBody()
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        TALVO_REQUIRE_SERVICE(bus.isConnected(), "a D-Bus session bus");
        FakeNotificationServer server;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        DesktopNotifier notifier;
        notifier.notify(QStringLiteral("Speech Model Needed"), QStringLiteral("Download the speech model."));
        QTRY_COMPARE(server.summariesFrom(us()), QStringList{QStringLiteral("Speech Model Needed")});
        QCOMPARE(server.bodiesFrom(us()), QStringList{QStringLiteral("Download the speech model.")});
        QCOMPARE(server.appNames.at(server.senders.indexOf(us())), QStringLiteral("Talvo"));

        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    // A notice that names a folder offers to open it: its "Open Folder", or a click on it, opens that folder
    // (and only this process's notice is answered so).
    void aNoticeOfAFolderOpensIt_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("ours");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Open Folder") << "open-folder" << true << true;
        QTest::newRow("a click on the notice") << "default" << true << true;
        QTest::newRow("another program's notice") << "open-folder" << false << false;
    }
    void aNoticeOfAFolderOpensIt()
    {
        QFETCH(QString, action);
        QFETCH(bool, ours);
        QFETCH(bool, opens);
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("folder-server"));
        TALVO_REQUIRE_SERVICE(bus.isConnected(), "a D-Bus session bus");
        const auto leave = qScopeGuard([&bus] {
            bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(QStringLiteral("folder-server"));
        });
        FakeNotificationServer server;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });

        // Another program's notice comes first, as one may on the shared bus.
        QDBusConnection other =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("another-program"));
        const auto otherLeaves =
            qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("another-program")); });
        other.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                  QStringLiteral("/org/freedesktop/Notifications"),
                                                  QStringLiteral("org.freedesktop.Notifications"),
                                                  QStringLiteral("Notify"))
                       << QStringLiteral("Other") << 0u << QString() << QStringLiteral("Theirs") << QString()
                       << QStringList() << QVariantMap() << -1,
                   QDBus::BlockWithGui);
        DesktopNotifier notifier;
        const QString folder =
            QDir::tempPath() + QStringLiteral("/Dictation not typed/2026-12-17 09.50.40.163");
        notifier.notifyWithFolder(QStringLiteral("Dictation written as text"), QStringLiteral("In a folder."),
                                  folder);
        QTRY_COMPARE(server.summariesFrom(us()).size(), 1);
        const qsizetype index = server.senders.indexOf(us());
        const uint id = uint(index + 1);
        QVERIFY(server.actions.at(index).contains(QStringLiteral("open-folder")));
        QVERIFY(server.actions.at(index).contains(QStringLiteral("Open Folder")));
        const auto invoke = [&bus](uint id, const QString& key) {
            QDBusMessage invoked = QDBusMessage::createSignal(
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
            invoked << id << key;
            return bus.send(invoked);
        };
        // The person clicks once the notice is shown, that is once the notifier has the server's answer.
        QTRY_VERIFY(invoke(id, QStringLiteral("open-folder")) && !catcher.opened.isEmpty());
        // The clicks sent while waiting are all answered before the one that counts.
        QTest::qWait(300);
        catcher.opened.clear();
        QVERIFY(invoke(ours ? id : id + 1000, action));
        if (opens) {
            QTRY_VERIFY(!catcher.opened.isEmpty());
            QCOMPARE(catcher.opened.first(), QUrl::fromLocalFile(folder));
        } else {
            QTest::qWait(300);
            QVERIFY(catcher.opened.isEmpty());
        }
    }

    // A notification the process waits for (the one shown as it quits) waits no longer than its bound for
    // a server that answers late, and not at all past a server's refusal; the server has it either way.
    void aWaitedNoticeNeverWaitsPastItsBound_data()
    {
        QTest::addColumn<int>("answerAfterMs");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("boundMs");
        QTest::newRow("the server answers after its bound") << 1500 << false << 300;
        QTest::newRow("the server answers within its bound") << 200 << false << 3000;
        QTest::newRow("the server fails") << 0 << true << 3000;
    }
    void aWaitedNoticeNeverWaitsPastItsBound()
    {
        QFETCH(int, answerAfterMs);
        QFETCH(bool, fails);
        QFETCH(int, boundMs);
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("late-server"));
        TALVO_REQUIRE_SERVICE(bus.isConnected(), "a D-Bus session bus");
        const auto leave = qScopeGuard([&bus] {
            bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(QStringLiteral("late-server"));
        });
        FakeNotificationServer server;
        server.answerAfterMs = answerAfterMs;
        server.fails = fails;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        DesktopNotifier notifier;
        QElapsedTimer waited;
        waited.start();
        notifier.notifyAndWait(QStringLiteral("Dictation not typed"), QStringLiteral("Kept."), boundMs);
        const qint64 elapsed = waited.elapsed();
        QCOMPARE(server.summariesFrom(us()), QStringList{QStringLiteral("Dictation not typed")});
        // Ended by the bound (or the answer), never by the late answer of a server past it.
        if (answerAfterMs > boundMs)
            QVERIFY2(elapsed < answerAfterMs, qPrintable(QString::number(elapsed)));
        else
            QVERIFY2(elapsed >= answerAfterMs && elapsed < boundMs, qPrintable(QString::number(elapsed)));
    }

    void noServerIsNotAFailure()
    {
        TALVO_REQUIRE_SERVICE(QDBusConnection::sessionBus().isConnected(), "a D-Bus session bus");
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications")));
        DesktopNotifier notifier;
        notifier.notify(QStringLiteral("Title"), QStringLiteral("Body")); // logged, nothing else
    }
};

QTEST_MAIN(DesktopNotifierTest)
#include "tst_desktopnotifier.moc"
