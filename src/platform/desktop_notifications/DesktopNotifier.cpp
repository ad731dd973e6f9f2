#include "desktop_notifications/DesktopNotifier.h"

#include "log/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QVariantMap>

TALVO_LOGGING_CATEGORY(lcDesktopNotifier, "DesktopNotifier")

QDBusMessage DesktopNotifier::notifyCall(const QString& title, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, replaces id, icon, summary, body, actions, hints, timeout (-1 = the server's choice)
    call << QStringLiteral("Talvo") << uint(0) << QStringLiteral("talvo") << title << body << QStringList()
         << QVariantMap() << int(-1);
    return call;
}

void DesktopNotifier::notifyAndWait(const QString& title, const QString& body, int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Log::warning(lcDesktopNotifier(), QStringLiteral("No session bus; notification not shown: ") + title);
        return;
    }
    // Events go on meanwhile (none from the person): a server in this process answers too.
    QDBusPendingCallWatcher watcher(bus.asyncCall(notifyCall(title, body), timeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (watcher.isError())
        Log::warning(lcDesktopNotifier(), QStringLiteral("Notification not shown (") +
                                              watcher.error().message() + QStringLiteral("): ") + title);
}

void DesktopNotifier::notify(const QString& title, const QString& body)
{
    const QDBusMessage call = notifyCall(title, body);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Log::warning(lcDesktopNotifier(), QStringLiteral("No session bus; notification not shown: ") + title);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [title](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError())
            Log::warning(lcDesktopNotifier(), QStringLiteral("Notification not shown (") +
                                                  reply.error().message() + QStringLiteral("): ") + title);
    });
}
