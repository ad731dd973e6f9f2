#pragma once

#include "Error.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One background thread that does the file work of the meeting notes, one job at a time in the order handed
// over. A job that waits under the same key as a newer one is replaced by it (keeping its place in the line),
// so a burst of saves of one note writes only the newest state, and two writes of one file never overlap;
// how each kind of job meets a waiting one is told by its Kind. Jobs without a key (listing the folder) are
// never merged.
class MeetingNoteWriter
{
public:
    using Work = std::function<Result<QString>()>;
    // Called on the writer thread with the outcome of the job that ran (for merged jobs, the newest one).
    using Done = std::function<void(const Result<QString>&)>;

    MeetingNoteWriter();
    ~MeetingNoteWriter();

    enum class Kind
    {
        // Takes the place of a waiting write or look of its key: only the newest state needs writing.
        write,
        // Only looks at what a waiting job of its key writes anyway: it joins that job.
        look,
        // Takes the place of any waiting job of its key; a write or look handed over while it waits joins
        // it, so that nothing brings back the file it removes.
        removal,
    };
    void submit(const QString& key, Work work, Done done, Kind kind = Kind::write);
    void waitForIdle();

private:
    struct Job
    {
        QString key;
        Kind kind = Kind::write;
        Work work;
        std::vector<Done> waiters;
    };

    void run();
    // With the lock held.
    void startThreadLocked();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};
