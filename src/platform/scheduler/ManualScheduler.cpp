/*
 * Keeps scheduled callbacks in a list and runs them from advance(), which moves m_elapsed from one
 * due time to the next until it reaches its target. Both now() and uptime() derive from m_elapsed,
 * so a callback sees the moment it was due.
 */
#include "scheduler/ManualScheduler.h"

#include <algorithm>

ManualScheduler::ManualScheduler(const QDateTime& start)
    : m_start(start)
{}

Scheduler::TimerId ManualScheduler::after(double seconds, QObject* context, std::function<void()> fn)
{
    return add(seconds, false, context, std::move(fn));
}

Scheduler::TimerId ManualScheduler::every(double seconds, QObject* context, std::function<void()> fn)
{
    return add(seconds, true, context, std::move(fn));
}

Scheduler::TimerId ManualScheduler::add(double seconds, bool repeating, QObject* context,
                                        std::function<void()> fn)
{
    Entry entry;
    entry.id = m_nextId++;
    entry.interval = std::max(0.0, seconds);
    entry.due = m_elapsed + entry.interval;
    entry.repeating = repeating;
    entry.context = context;
    // A QPointer to a destroyed object looks the same as one never set; this flag tells them
    // apart, so work without a context is kept.
    entry.hasContext = context != nullptr;
    entry.fn = std::move(fn);
    m_entries.append(std::move(entry));
    return m_entries.last().id;
}

void ManualScheduler::cancel(TimerId id)
{
    m_entries.removeIf([id](const Entry& e) { return e.id == id; });
}

bool ManualScheduler::isActive(TimerId id) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [id](const Entry& e) { return e.id == id; });
}

QDateTime ManualScheduler::now() const
{
    return m_start.addMSecs(qint64(m_elapsed * 1000.0));
}

void ManualScheduler::advance(double seconds)
{
    const double target = m_elapsed + std::max(0.0, seconds);
    // A small tolerance keeps sums of decimal delays (0.1 + 0.2) from missing their due time.
    constexpr double epsilon = 1e-9;
    // Each round searches the list afresh, because the callback just run may have added or
    // cancelled entries or destroyed a context.
    for (;;) {
        m_entries.removeIf([](const Entry& e) { return e.hasContext && !e.context; });
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.due < b.due || (a.due == b.due && a.id < b.id);
        });
        if (next == m_entries.end() || next->due > target + epsilon)
            break;
        m_elapsed = std::max(m_elapsed, next->due);
        // Copied because the entry may be erased before the call, and the callback may change the
        // list.
        std::function<void()> fn = next->fn;
        // The next due time counts from the last one: an interval of 10 advanced by 25 runs at 10
        // and 20 and waits for 30. A repeat with interval 0 runs once and is removed, as it would
        // otherwise stay due and keep this loop going forever.
        if (next->repeating && next->interval > 0) {
            next->due += next->interval;
        } else {
            m_entries.erase(next);
        }
        fn();
    }
    m_elapsed = target;
}

int ManualScheduler::pendingCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                             [](const Entry& e) { return !e.hasContext || e.context; }));
}
