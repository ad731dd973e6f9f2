/*
 * Jobs wait in one deque that submit fills or merges into under m_mutex, and run takes them from
 * the front and works with the mutex released. A job leaves the deque before it runs, so a submit
 * during the run queues a new job and does not touch the running one. The destructor sets m_stop
 * and joins, and run first empties the deque.
 */
#include "meetings/MeetingNoteWriter.h"

#include <algorithm>

MeetingNoteWriter::MeetingNoteWriter() = default;

MeetingNoteWriter::~MeetingNoteWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void MeetingNoteWriter::submit(const QString& key, Work work, Done done, Kind kind)
{
    {
        std::lock_guard lock(m_mutex);
        auto waiting = key.isEmpty() ? m_jobs.end()
                                     : std::find_if(m_jobs.begin(), m_jobs.end(),
                                                    [&](const Job& job) { return job.key == key; });
        // A look over a waiting write adds just its callback, and so does a write over a waiting
        // removal: its own work is dropped and its Done gets the removal's result.
        if (waiting == m_jobs.end()) {
            m_jobs.push_back(Job{key, kind, std::move(work), {}});
            waiting = std::prev(m_jobs.end());
        } else if (kind != Kind::look && (waiting->kind != Kind::removal || kind == Kind::removal)) {
            waiting->kind = kind;
            waiting->work = std::move(work);
        }
        if (done)
            waiting->waiters.push_back(std::move(done));
        startThreadLocked();
    }
    m_wake.notify_all();
}

void MeetingNoteWriter::startThreadLocked()
{
    // With the first job: a thread made with the application would cost every start, most of which write
    // no meeting note.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void MeetingNoteWriter::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return !m_busy && m_jobs.empty(); });
}

void MeetingNoteWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopping, and everything handed over is written
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Covers the stretch without the lock, callbacks included, so a Done that calls
        // waitForIdle would wait for itself.
        m_busy = true;
        lock.unlock();

        const Result<QString> result = job.work();
        for (const Done& done : job.waiters)
            done(result);

        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
}
