#include "desktop_notifications/DesktopNotifier.h"

#include "FakeNotificationServer.h"
#include "TestServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

class DesktopNotifierTest : public QObject
{
    Q_OBJECT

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
        QTRY_COMPARE(server.summaries, QStringList{QStringLiteral("Speech Model Needed")});
        QCOMPARE(server.bodies, QStringList{QStringLiteral("Download the speech model.")});
        QCOMPARE(server.appNames, QStringList{QStringLiteral("Talvo")});

        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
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
