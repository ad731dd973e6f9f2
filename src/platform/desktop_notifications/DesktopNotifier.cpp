/*
 * Builds a Notify call for the desktop's notification server and sends it over the session bus in
 * one of three ways: without waiting, waiting a limited time for the answer, or with actions that
 * open a folder. Each way checks the connection first, and a failure ends as a log line, since
 * nothing is returned to the caller. For a notice with a folder, the server's reply brings an id
 * under which the folder is remembered; a later ActionInvoked signal looks that id up, and
 * NotificationClosed drops it.
 */
#include "desktop_notifications/DesktopNotifier.h"

#include "log/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QEventLoop>
#include <QUrl>
#include <QVariantMap>

TALVO_LOGGING_CATEGORY(lcDesktopNotifier, "DesktopNotifier")

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

QDBusMessage DesktopNotifier::notifyCall(const QString& title, const QString& body,
                                         const QStringList& actions)
{
    // The order and types of the arguments form the D-Bus signature susssasa{sv}i, so the casts
    // count: a plain 0 as the second argument could go out as a signed number and no longer match
    // the method.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, replaces id, icon, summary, body, actions, hints, timeout (-1 = the server's choice)
    call << QStringLiteral("Talvo") << uint(0) << QStringLiteral("talvo") << title << body << actions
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
    // An answer that is already in, such as an error met while sending, needs no loop.
    if (!watcher.isFinished()) {
        QEventLoop loop;
        connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // The bus ends an unanswered call with an error after timeoutMs, which raises finished
        // too, so the loop also ends when the server stays silent.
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
    // The notifier is the watcher's parent and the connection's context, so an answer arriving
    // after the notifier is gone runs nothing. A call without an answer ends as an error after
    // 3000 ms.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [title](QDBusPendingCallWatcher* finished) {
        // The watcher is still emitting the signal that runs this lambda, so it may only be
        // deleted later.
        finished->deleteLater();
        // Reading the reply as uint also makes an error of an answer whose type does not fit.
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError())
            Log::warning(lcDesktopNotifier(), QStringLiteral("Notification not shown (") +
                                                  reply.error().message() + QStringLiteral("): ") + title);
    });
}

void DesktopNotifier::notifyWithFolder(const QString& title, const QString& body, const QString& folder)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Log::warning(lcDesktopNotifier(), QStringLiteral("No session bus; notification not shown: ") + title);
        return;
    }
    // Subscribing comes before the call is sent, so that a quick click is not missed. When
    // ActionInvoked could not be connected, the flag stays false and the next notice with a folder
    // tries again.
    if (!m_listening) {
        m_listening = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                  SLOT(actionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
    }
    // "default" is a click on the notice itself, where the server offers no buttons.
    const QStringList actions{QStringLiteral("default"), tr("Open Folder"), QStringLiteral("open-folder"),
                              tr("Open Folder")};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notifyCall(title, body, actions), 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, folder](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    Log::warning(lcDesktopNotifier(), QStringLiteral("Notification not shown (") +
                                                          reply.error().message() + QStringLiteral("): ") +
                                                          title);
                    return;
                }
                // The id is known only now. If the server answers 42, the folder is stored under
                // 42, and ActionInvoked(42, "open-folder") finds it.
                m_folders.insert(reply.value(), folder);
            });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action)
{
    // The server tells every program of every action: only this process's notices are answered.
    const auto folder = m_folders.constFind(id);
    if (folder == m_folders.constEnd())
        return;
    // These are the two keys offered by notifyWithFolder and must stay the same as there. The
    // entry is kept until the notice closes, so a second action on it opens the folder again.
    if (action == QLatin1String("default") || action == QLatin1String("open-folder"))
        QDesktopServices::openUrl(QUrl::fromLocalFile(*folder));
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    // Whatever the reason for closing, no action is expected any more; removing an id that was not
    // stored does nothing.
    m_folders.remove(id);
}
