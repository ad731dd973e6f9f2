#pragma once

#include "scheduler/Scheduler.h"

#include <QDateTime>
#include <QList>
#include <QPointer>

// Virtual time for tests: nothing runs until advance() moves the clock; due work runs in order of its due
// time, then of scheduling, including work scheduled while advancing.
class ManualScheduler : public Scheduler
{
public:
    explicit ManualScheduler(const QDateTime& start = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC));

    TimerId after(double seconds, QObject* context, std::function<void()> fn) override;
    TimerId every(double seconds, QObject* context, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isActive(TimerId id) const override;
    QDateTime now() const override;
    double uptime() const override { return m_elapsed; }

    // Moves virtual time forward, running everything that falls due.
    void advance(double seconds);
    // Runs what is due now (work scheduled with a zero delay).
    void runDue() { advance(0); }
    int pendingCount() const;

private:
    struct Entry
    {
        TimerId id = 0;
        double due = 0;
        double interval = 0;
        bool repeating = false;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> fn;
    };

    TimerId add(double seconds, bool repeating, QObject* context, std::function<void()> fn);

    QDateTime m_start;
    double m_elapsed = 0;
    TimerId m_nextId = 1;
    QList<Entry> m_entries;
};
