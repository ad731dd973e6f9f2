#include "VirtualTime.h"

#include "FakeModelServer.h"
#include "LogCapture.h"
#include "scheduler/ManualScheduler.h"

#include <QtTest>

VirtualTime::VirtualTime(ManualScheduler& scheduler, const FakeModelServer& fake, const LogCapture& log)
    : m_scheduler(scheduler)
    , m_fake(fake)
    , m_log(log)
    , m_serveRuns(int(fake.allRuns(QStringLiteral("serve")).size()))
{}

bool VirtualTime::mayAdvance()
{
    const QStringList lines = m_log.lines();
    const auto count = [&](const QString& prefix) {
        return std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QString& l) { return l.startsWith(prefix); });
    };
    const auto probesSent = count(QStringLiteral("Checking if server is ready..."));
    const auto probesAnswered =
        count(QStringLiteral("Server check failed")) + count(QStringLiteral("Server version info"));
    if (probesSent > probesAnswered)
        return false;
    if (count(QStringLiteral("Server is ready!")) >
        count(QStringLiteral("Ollama process initialized successfully")) +
            count(QStringLiteral("Failed to initialize Ollama process")))
        return false;
    const int serveRuns = int(m_fake.allRuns(QStringLiteral("serve")).size());
    if (serveRuns > m_serveRuns) {
        m_serveRuns = serveRuns;
        m_sinceLaunch.start();
    }
    // A server that never listens (it failed) holds time back for a moment only.
    if (m_sinceLaunch.isValid() && m_sinceLaunch.elapsed() < 2000 && !m_fake.isListening())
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
