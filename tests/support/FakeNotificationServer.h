#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The desktop's notification server, for a test to run on a session bus of its own: it keeps what it is
// asked to show.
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
