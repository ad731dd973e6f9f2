#pragma once

#include <QElapsedTimer>

#include <functional>

class FakeModelServer;
class LogCapture;
class ManualScheduler;

// Moves the manual scheduler through work that also waits for real child processes and loopback requests.
// Time moves only while no readiness probe awaits its answer, no version check runs and no server just
// launched is still coming up, so no limit runs out for want of real time.
class VirtualTime
{
public:
    VirtualTime(ManualScheduler& scheduler, const FakeModelServer& fake, const LogCapture& log);

    // Advances in small steps until `done` holds; false when it did not within `realLimitMs`.
    bool runUntil(const std::function<bool()>& done, int realLimitMs = 30000);

private:
    bool mayAdvance();

    ManualScheduler& m_scheduler;
    const FakeModelServer& m_fake;
    const LogCapture& m_log;
    int m_serveRuns = 0;
    QElapsedTimer m_sinceLaunch;
};
