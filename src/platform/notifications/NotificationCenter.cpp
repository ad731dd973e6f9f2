/*
 * Delivers named posts to registered observers, whose list is guarded by a mutex. post() copies
 * the matching entries under the lock and calls their handlers after letting it go, so a handler
 * may itself post, observe or remove observers. Entries leave the list by id, by context, or when
 * their context is destroyed.
 */
#include "notifications/NotificationCenter.h"

#include <algorithm>

namespace {
QPointer<NotificationCenter>& installedCenter()
{
    static QPointer<NotificationCenter> center;
    return center;
}
} // namespace

NotificationCenter& NotificationCenter::defaultCenter()
{
    // The QPointer turns null when an installed centre is destroyed, so callers then get the
    // process centre instead of a dangling reference.
    if (NotificationCenter* installed = installedCenter())
        return *installed;
    static NotificationCenter processCenter;
    return processCenter;
}

void NotificationCenter::setDefaultCenter(NotificationCenter* center)
{
    installedCenter() = center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo, QObject* sender)
{
    // An observer added by a handler during this post is not in the copy and first hears a later
    // one.
    QList<Observer> matching;
    {
        QMutexLocker lock(&m_mutex);
        for (const Observer& observer : std::as_const(m_observers)) {
            if (observer.name != name)
                continue;
            if (observer.hasContext && !observer.context)
                continue;
            // A destroyed filter reads as null. Without the null test it would equal the sender of
            // a post that names none, and the observer would wrongly be called.
            if (observer.hasSenderFilter && (!observer.senderFilter || observer.senderFilter != sender))
                continue;
            matching.append(observer);
        }
    }
    const Notification notification{name, userInfo, sender};
    for (const Observer& observer : std::as_const(matching)) {
        // An earlier handler may have removed this observer or destroyed its context.
        if (!isRegistered(observer.id) || (observer.hasContext && !observer.context))
            continue;
        (*observer.handler)(notification);
    }
}

NotificationCenter::ObserverId NotificationCenter::observe(const QString& name, QObject* context,
                                                           Handler handler, QObject* senderFilter)
{
    Observer observer;
    observer.name = name;
    observer.context = context;
    observer.hasContext = context != nullptr;
    observer.senderFilter = senderFilter;
    observer.hasSenderFilter = senderFilter != nullptr;
    // Copies made by post() share this one function, which keeps it alive even if the observer is
    // removed while its handler runs.
    observer.handler = std::make_shared<Handler>(std::move(handler));
    {
        QMutexLocker lock(&m_mutex);
        observer.id = m_nextId++;
        m_observers.append(observer);
    }
    if (context) {
        const ObserverId id = observer.id;
        // A direct connection removes the entry during the context's destruction, without waiting
        // for an event loop. It goes by id because QPointers to the context are already null when
        // destroyed() is emitted, so comparing contexts would find nothing.
        connect(
            context, &QObject::destroyed, this, [this, id] { removeObserver(id); }, Qt::DirectConnection);
    }
    return observer.id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    QMutexLocker lock(&m_mutex);
    m_observers.removeIf([id](const Observer& o) { return o.id == id; });
}

void NotificationCenter::removeObservers(QObject* context)
{
    QMutexLocker lock(&m_mutex);
    m_observers.removeIf([context](const Observer& o) { return o.hasContext && o.context == context; });
}

int NotificationCenter::observerCount(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    return int(std::count_if(m_observers.cbegin(), m_observers.cend(), [&name](const Observer& o) {
        return o.name == name && (!o.hasContext || o.context);
    }));
}

bool NotificationCenter::isRegistered(ObserverId id) const
{
    QMutexLocker lock(&m_mutex);
    return std::any_of(m_observers.cbegin(), m_observers.cend(),
                       [id](const Observer& o) { return o.id == id; });
}
