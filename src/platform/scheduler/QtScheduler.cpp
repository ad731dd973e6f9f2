#include "scheduler/QtScheduler.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <cmath>

QtScheduler::QtScheduler()
{
    m_clock.start();
}

QtScheduler::~QtScheduler()
{
    QMutexLocker lock(&m_mutex);
    qDeleteAll(m_timers);
    m_timers.clear();
}

Scheduler::TimerId QtScheduler::after(double seconds, QObject* context, std::function<void()> fn)
{
    return schedule(seconds, false, context, std::move(fn));
}

Scheduler::TimerId QtScheduler::every(double seconds, QObject* context, std::function<void()> fn)
{
    return schedule(seconds, true, context, std::move(fn));
}

Scheduler::TimerId QtScheduler::schedule(double seconds, bool repeating, QObject* context, std::function<void()> fn)
{
    const TimerId id = m_nextId++;
    const int msec = int(std::clamp(std::lround(seconds * 1000.0), 0L, long(std::numeric_limits<int>::max())));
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

void QtScheduler::startOnOwnThread(TimerId id, int msec, bool repeating, QPointer<QObject> context, bool hasContext,
                                   std::function<void()> fn)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_cancelledBeforeStart.remove(id))
            return;
    }
    if (hasContext && !context)
        return;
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
