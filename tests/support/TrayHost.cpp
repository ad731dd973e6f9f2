/*
 * Puts a minimal StatusNotifierWatcher on the session bus and works the menus of the items
 * registered with it. Calls from programs land in a watcher object on its own thread, while the
 * test reads the last owner from another. choose() uses that owner as the address to read the menu
 * from and to send the click to, so a program must have registered first.
 */
#include "TrayHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
} // namespace

// The bus reaches this object on the worker thread and TrayHost calls it from the test's, so every
// access to the item list and the owner takes the mutex.
class TrayHost::Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }
    QString owner() const
    {
        QMutexLocker lock(&m_mutex);
        return m_owner;
    }
    void forget()
    {
        QMutexLocker lock(&m_mutex);
        m_items.clear();
        m_owner.clear();
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // For "/StatusNotifierItem" the owner becomes the caller's unique name, such as ":1.42"; a
        // bus name is kept as given.
        QMutexLocker lock(&m_mutex);
        m_items.append(service);
        // An item names its program's bus name, or only its object path.
        m_owner = service.startsWith(u'/') ? message.service() : service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex m_mutex;
    QStringList m_items;
    QString m_owner;
};

TrayHost::TrayHost()
    : m_watcher(new Watcher)
{
    m_watcher->moveToThread(&m_thread);
    // Once moved, the watcher has to be deleted on its own thread; the destructor's wait() lets
    // that happen before m_thread goes.
    QObject::connect(&m_thread, &QThread::finished, m_watcher, &QObject::deleteLater);
    m_thread.start();
}

TrayHost::~TrayHost()
{
    // The name and the object are withdrawn while the thread still runs, before the watcher is
    // deleted.
    stop();
    m_thread.quit();
    m_thread.wait();
}

bool TrayHost::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is exported before the name is taken, so a program that sees the name finds the
    // object behind it.
    return bus.registerObject(watcherPath, m_watcher,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
           bus.registerService(watcherService);
}

void TrayHost::stop()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(watcherService);
    bus.unregisterObject(watcherPath);
}

QString TrayHost::lastOwner() const
{
    return m_watcher->owner();
}

void TrayHost::forget()
{
    m_watcher->forget();
}

bool TrayHost::choose(const QString& label) const
{
    const QString owner = lastOwner();
    const auto call = [&owner](const QStringList& method) {
        QProcess gdbus;
        gdbus.start(QStringLiteral("gdbus"),
                    QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                owner, QStringLiteral("--object-path"), QStringLiteral("/MenuBar"),
                                QStringLiteral("--method")} +
                        method);
        // A null string marks failure. A successful call prints at least "()", which is how the
        // click below is judged by isNull().
        if (!gdbus.waitForFinished(10000) || gdbus.exitCode() != 0)
            return QString();
        return QString::fromUtf8(gdbus.readAllStandardOutput());
    };
    // The "--" ends the options, so that -1 is read as a value; 0 and -1 ask for the whole tree
    // below the root.
    const QString layout = call({QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("--"),
                                 QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("[]")});
    // In "(3, {'enabled': <true>, 'label': <'Quit'>" the captured id is 3. The [^}]* cannot cross
    // a closing brace, which keeps id and label within one item, and escaping makes dots or
    // brackets in the label match literally.
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("\\((\\d+), \\{[^}]*'label': <'") +
                           QRegularExpression::escape(label) + QStringLiteral("'>"))
            .match(layout);
    if (!found.hasMatch()) {
        qWarning().noquote() << "no" << label << "in the tray item's menu:" << layout;
        return false;
    }
    return !call({QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("--"), found.captured(1),
                  QStringLiteral("clicked"), QStringLiteral("<0>"), QStringLiteral("0")})
                .isNull();
}

#include "TrayHost.moc"
