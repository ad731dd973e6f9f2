#pragma once

#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>

// Where the calling thread's time went, as the kernel counts it (/proc/thread-self/schedstat): on a CPU, and
// ready to run but waiting for one. What a wall-clock figure holds beyond both was spent waiting on something
// else: the X server, a file, another thread.
struct ThreadTime
{
    double onCpuMs = 0;
    double waitingForCpuMs = 0;

    static ThreadTime now()
    {
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
        return {fields.value(0).toDouble() / 1e6, fields.value(1).toDouble() / 1e6};
    }

    // The split of `wallMs`, spent since `start`, in words.
    static QString split(const ThreadTime& start, double wallMs)
    {
        const ThreadTime end = now();
        const double cpu = end.onCpuMs - start.onCpuMs;
        const double queued = end.waitingForCpuMs - start.waitingForCpuMs;
        return QStringLiteral("on the CPU %1 ms, waiting for a CPU %2 ms, waiting on other things %3 ms")
            .arg(cpu, 0, 'f', 1)
            .arg(queued, 0, 'f', 1)
            .arg(std::max(0.0, wallMs - cpu - queued), 0, 'f', 1);
    }
};
