#pragma once

#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Posts a notification through the desktop's notification server (org.freedesktop.Notifications on the
// session bus). Without a server the call is dropped with a log line: notifications are a courtesy, the panel
// or window that raised them says the same.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void notify(const QString& title, const QString& body);
    // The same, for a notice that names a folder: a click on it, or its "Open Folder", opens the folder in
    // the desktop's file manager while this process runs.
    virtual void notifyWithFolder(const QString& title, const QString& body, const QString& folder);
    // The same, waiting up to `timeoutMs` for the server to take it: for a process that ends right after.
    void notifyAndWait(const QString& title, const QString& body, int timeoutMs);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    static QDBusMessage notifyCall(const QString& title, const QString& body,
                                   const QStringList& actions = {});

    // The folder each shown notice opens, by the server's id for it.
    QHash<uint, QString> m_folders;
    bool m_listening = false;
};
