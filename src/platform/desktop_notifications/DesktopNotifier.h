#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>

// Posts a notification through the desktop's notification server (org.freedesktop.Notifications on the
// session bus). Without a server the call is dropped with a log line: notifications are a courtesy, the panel
// or window that raised them says the same.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void notify(const QString& title, const QString& body);
    // The same, waiting up to `timeoutMs` for the server to take it: for a process that ends right after.
    void notifyAndWait(const QString& title, const QString& body, int timeoutMs);

private:
    static QDBusMessage notifyCall(const QString& title, const QString& body);
};
