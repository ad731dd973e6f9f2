#include "desktop_notifications/DesktopNotifier.h"

#include "TestServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

// A notification server on the test's own session bus, as a desktop would run one.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList summaries;
    QStringList bodies;
    QStringList appNames;

public Q_SLOTS:
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        appNames.append(appName);
        summaries.append(summary);
        bodies.append(body);
        return uint(summaries.size());
    }
};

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
