#pragma once

#include "scheduler/Scheduler.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>

class QTimer;

// The real scheduler: Qt timers that live on the main thread.
class QtScheduler : public QObject, public Scheduler
{
    Q_OBJECT

public:
    QtScheduler();
    ~QtScheduler() override;

    TimerId after(double seconds, QObject* context, std::function<void()> fn) override;
    TimerId every(double seconds, QObject* context, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;
    QDateTime now() const override;
    double uptime() const override;

private:
    friend void dropTimersOfLiveSchedulers();

    // Deletes every pending timer with the work it holds. Runs while the application object still exists,
    // because that work can own Qt objects that must not outlive it.
    void dropAllTimers();
    TimerId schedule(double seconds, bool repeating, QObject* context, std::function<void()> fn);
    void startOnOwnThread(TimerId id, int msec, bool repeating, QPointer<QObject> context, bool hasContext,
                          std::function<void()> fn);

    std::atomic<TimerId> m_nextId{1};
    mutable QMutex m_mutex;
    QHash<TimerId, QTimer*> m_timers;
    QSet<TimerId> m_cancelledBeforeStart;
    QElapsedTimer m_clock;
};
