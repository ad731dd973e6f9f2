#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>

// Delays and timers of the application logic. Work runs on the main thread and is cancelled when its context
// object is destroyed. Logic code never uses a raw QTimer: tests install a ManualScheduler and advance
// virtual time, so a 30 s rule is tested in microseconds.
class Scheduler
{
public:
    using TimerId = quint64; // 0 is never a valid id

    virtual ~Scheduler();

    // The process's clock and timers, ambient like its event loop; tests install a manual one.
    static Scheduler& shared();
    // Tests install their own scheduler; nullptr returns to the real one.
    static void setShared(Scheduler* scheduler);

    // Runs fn once after `seconds` (0 = on the next turn of the event loop).
    virtual TimerId after(double seconds, QObject* context, std::function<void()> fn) = 0;
    // Runs fn every `seconds`, the first time one interval from now.
    virtual TimerId every(double seconds, QObject* context, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;
    virtual bool isActive(TimerId id) const = 0;

    // Wall-clock time for timestamps.
    virtual QDateTime now() const = 0;
    // Seconds on a monotonic clock, for measuring intervals.
    virtual double uptime() const = 0;
};
