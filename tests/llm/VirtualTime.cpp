#include "VirtualTime.h"

#include "FakeModelServer.h"
#include "scheduler/ManualScheduler.h"

#include <QtTest>

VirtualTime::VirtualTime(ManualScheduler& scheduler, const FakeModelServer& fake)
    : m_scheduler(scheduler)
    , m_fake(fake)
    , m_serveRuns(int(fake.allRuns(QStringLiteral("serve")).size()))
{}

bool VirtualTime::mayAdvance()
{
    // A command under way or a request the server has not answered runs in real time: no limit may run out
    // for want of it.
    if (m_fake.isBusy())
        return false;
    const int serveRuns = int(m_fake.allRuns(QStringLiteral("serve")).size());
    if (serveRuns > m_serveRuns) {
        m_serveRuns = serveRuns;
        m_sinceLaunch.start();
    }
    // A server that never listens (it failed) holds time back for a while only: long enough for the program
    // to load on a busy machine, short enough that a test of a server that never comes up still ends.
    if (m_sinceLaunch.isValid() && m_sinceLaunch.elapsed() < 10000 && !m_fake.isListening())
        return false;
    return true;
}

bool VirtualTime::runUntil(const std::function<bool()>& done, int realLimitMs)
{
    QElapsedTimer real;
    real.start();
    while (!done()) {
        if (real.elapsed() > realLimitMs)
            return false;
        QTest::qWait(5);
        if (m_scheduler.pendingCount() > 0 && mayAdvance())
            m_scheduler.advance(0.5);
    }
    return true;
}
