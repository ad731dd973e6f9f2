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
// so a burst of saves of one note writes only the newest state, and two writes of one file never overlap.
// Jobs without a key (listing the folder) are never merged.
class MeetingNoteWriter
{
public:
    using Work = std::function<Result<QString>()>;
    // Called on the writer thread with the outcome of the job that ran (for merged jobs, the newest one).
    using Done = std::function<void(const Result<QString>&)>;

    MeetingNoteWriter();
    ~MeetingNoteWriter();

    // `onlyALook`: the job only looks at what a waiting job of its key would write anyway; it never takes
    // that job's place, it joins it.
    void submit(const QString& key, Work work, Done done, bool onlyALook = false);
    void waitForIdle();

private:
    struct Job
    {
        QString key;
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
