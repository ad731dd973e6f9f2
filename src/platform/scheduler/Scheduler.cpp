/*
 * Hands out the process-wide scheduler: the installed one, which is not owned here, or else a
 * QtScheduler created on first use.
 */
#include "scheduler/Scheduler.h"

#include "scheduler/QtScheduler.h"

namespace {
Scheduler*& installedScheduler()
{
    static Scheduler* scheduler = nullptr;
    return scheduler;
}
} // namespace

Scheduler::~Scheduler()
{
    // Clears the pointer so that shared() does not return a destroyed scheduler.
    if (installedScheduler() == this)
        installedScheduler() = nullptr;
}

Scheduler& Scheduler::shared()
{
    if (Scheduler* installed = installedScheduler())
        return *installed;
    static QtScheduler real;
    return real;
}

void Scheduler::setShared(Scheduler* scheduler)
{
    installedScheduler() = scheduler;
}
