#include "scheduler/QtScheduler.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

QMutex& liveSchedulersMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<QtScheduler*>& liveSchedulers()
{
    static QSet<QtScheduler*> schedulers;
    return schedulers;
}

} // namespace

// The application's own scheduler is a function-local static that is destroyed after the application object.
// Work still pending at that point holds chats and other Qt objects, whose destruction then needs an event
// dispatcher that is gone; so pending work is dropped while the application object is being torn down.
void dropTimersOfLiveSchedulers()
{
    QList<QtScheduler*> schedulers;
    {
        QMutexLocker lock(&liveSchedulersMutex());
        schedulers = liveSchedulers().values();
    }
    for (QtScheduler* scheduler : std::as_const(schedulers))
        scheduler->dropAllTimers();
}

namespace {

void dropPendingWorkWhenTheApplicationEnds()
{
    static QPointer<QCoreApplication> hookedApplication;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || hookedApplication == application)
        return;
    hookedApplication = application;
    qAddPostRoutine(dropTimersOfLiveSchedulers);
}

} // namespace

QtScheduler::QtScheduler()
{
    m_clock.start();
    QMutexLocker lock(&liveSchedulersMutex());
    liveSchedulers().insert(this);
}

QtScheduler::~QtScheduler()
{
    {
        QMutexLocker lock(&liveSchedulersMutex());
        liveSchedulers().remove(this);
    }
    dropAllTimers();
}

void QtScheduler::dropAllTimers()
{
    QHash<TimerId, QTimer*> timers;
    {
        QMutexLocker lock(&m_mutex);
        timers.swap(m_timers);
    }
    // Outside the lock: the work a timer holds may end objects whose clean-up cancels timers.
    qDeleteAll(timers);
}

Scheduler::TimerId QtScheduler::after(double seconds, QObject* context, std::function<void()> fn)
{
    return schedule(seconds, false, context, std::move(fn));
}

Scheduler::TimerId QtScheduler::every(double seconds, QObject* context, std::function<void()> fn)
{
    return schedule(seconds, true, context, std::move(fn));
}

Scheduler::TimerId QtScheduler::schedule(double seconds, bool repeating, QObject* context,
                                         std::function<void()> fn)
{
    const TimerId id = m_nextId++;
    const int msec =
        int(std::clamp(std::lround(seconds * 1000.0), 0L, long(std::numeric_limits<int>::max())));
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    if (QThread::currentThread() == thread()) {
        startOnOwnThread(id, msec, repeating, guard, hasContext, std::move(fn));
    } else {
        QMetaObject::invokeMethod(
            this,
            [this, id, msec, repeating, guard, hasContext, fn = std::move(fn)]() mutable {
                startOnOwnThread(id, msec, repeating, guard, hasContext, std::move(fn));
            },
            Qt::QueuedConnection);
    }
    return id;
}

void QtScheduler::startOnOwnThread(TimerId id, int msec, bool repeating, QPointer<QObject> context,
                                   bool hasContext, std::function<void()> fn)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelledBeforeStart.remove(id))
            return;
    }
    if (hasContext && !context)
        return;
    dropPendingWorkWhenTheApplicationEnds();
    auto* timer = new QTimer(this);
    timer->setSingleShot(!repeating);
    timer->setInterval(msec);
    timer->setTimerType(Qt::PreciseTimer);
    {
        QMutexLocker lock(&m_mutex);
        m_timers.insert(id, timer);
    }
    if (hasContext)
        connect(context.data(), &QObject::destroyed, this, [this, id] { cancel(id); });
    connect(timer, &QTimer::timeout, this, [this, id, repeating, context, hasContext, fn] {
        if (hasContext && !context) {
            cancel(id);
            return;
        }
        if (!repeating)
            cancel(id);
        fn();
    });
    timer->start();
}

void QtScheduler::cancel(TimerId id)
{
    QTimer* timer = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        timer = m_timers.take(id);
        if (!timer && id != 0 && id < m_nextId)
            m_cancelledBeforeStart.insert(id);
    }
    if (timer) {
        timer->stop();
        // What the callback holds goes now: a deferred delete no longer runs once the event loop has ended,
        // and objects released after the application is gone crash the exit.
        timer->disconnect();
        timer->deleteLater();
    }
}

bool QtScheduler::isActive(TimerId id) const
{
    QMutexLocker lock(&m_mutex);
    return m_timers.contains(id);
}

QDateTime QtScheduler::now() const
{
    return QDateTime::currentDateTimeUtc();
}

double QtScheduler::uptime() const
{
    return double(m_clock.nsecsElapsed()) / 1e9;
}
