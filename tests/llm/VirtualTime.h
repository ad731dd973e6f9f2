#pragma once

#include <QElapsedTimer>

#include <functional>

class FakeModelServer;
class ManualScheduler;

// Moves the manual scheduler through work that also waits for real child processes and loopback requests.
// Time moves only while the fake runs no command, holds no unanswered request and no server just launched is
// still coming up (all read from the fake's own counters), so no limit runs out for want of real time.
class VirtualTime
{
public:
    VirtualTime(ManualScheduler& scheduler, const FakeModelServer& fake);

    // Advances in small steps until `done` holds; false when it did not within `realLimitMs`.
    bool runUntil(const std::function<bool()>& done, int realLimitMs = 30000);

private:
    bool mayAdvance();

    ManualScheduler& m_scheduler;
    const FakeModelServer& m_fake;
    int m_serveRuns = 0;
    QElapsedTimer m_sinceLaunch;
};
