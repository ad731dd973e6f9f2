/*
 * Installs itself as Log's sink and keeps each line with its category under a mutex. The queries
 * hand out copies, so a caller can walk a result while logging goes on.
 */
#include "LogCapture.h"

#include "log/Log.h"

LogCapture::LogCapture()
{
    Log::setSink([this](const QString& category, const QString& line) {
        QMutexLocker lock(&m_mutex);
        m_lines.append({category, line});
    });
}

LogCapture::~LogCapture()
{
    // The sink captures this, so it is replaced before the members it writes to are destroyed.
    Log::setSink({});
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    QStringList result;
    for (const auto& entry : m_lines)
        result.append(entry.second);
    return result;
}

QStringList LogCapture::lines(const QString& category) const
{
    QMutexLocker lock(&m_mutex);
    QStringList result;
    for (const auto& entry : m_lines) {
        if (entry.first == category)
            result.append(entry.second);
    }
    return result;
}

bool LogCapture::contains(const QString& fragment) const
{
    // lines() takes the mutex itself, and the mutex is not recursive: do not hold it here.
    const QStringList all = lines();
    return std::any_of(all.cbegin(), all.cend(),
                       [&fragment](const QString& l) { return l.contains(fragment); });
}

int LogCapture::count(const QString& line) const
{
    // Counts whole lines only: "ab" does not count "abc", which contains() would match.
    return int(lines().count(line));
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}
