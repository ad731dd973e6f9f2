#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

// The desktop's notification server, for a test to run on a session bus of its own: it keeps what it is
// asked to show, and who asked (the tests of a run share one bus, and other programs on it notify too).
class FakeNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList summaries;
    QStringList bodies;
    QStringList appNames;
    QStringList senders; // the unique bus names of the callers
    QList<QStringList> actions;
    // How it answers a caller on the bus: at once (the default), this late, or with an error (what it was
    // asked to show is kept all the same).
    int answerAfterMs = 0;
    bool fails = false;

    // What the connection named `sender` asked to show.
    QStringList summariesFrom(const QString& sender) const { return from(sender, summaries); }
    QStringList bodiesFrom(const QString& sender) const { return from(sender, bodies); }

public Q_SLOTS:
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& offered, const QVariantMap&, int)
    {
        senders.append(calledFromDBus() ? message().service() : QString());
        actions.append(offered);
        appNames.append(appName);
        summaries.append(summary);
        bodies.append(body);
        const uint id = uint(summaries.size());
        if (!calledFromDBus())
            return id;
        if (fails) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("the notification could not be shown"));
            return 0;
        }
        if (answerAfterMs > 0) {
            setDelayedReply(true);
            QTimer::singleShot(
                answerAfterMs, this,
                [reply = message().createReply(id), bus = connection()]() mutable { bus.send(reply); });
            return 0;
        }
        return id;
    }

private:
    QStringList from(const QString& sender, const QStringList& values) const
    {
        QStringList picked;
        for (qsizetype i = 0; i < values.size(); ++i)
            if (senders.value(i) == sender)
                picked.append(values.at(i));
        return picked;
    }
};
