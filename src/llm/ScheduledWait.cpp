/*
 * Lets a worker thread block on a timer that lives on the main thread. Construction hands over the
 * arming, the timer's callback sets a flag and wakes the waiter, and destruction hands over the
 * cancelling. These steps share one State through a shared_ptr, so a queued call can outlive the
 * wait that posted it.
 */
#include "ScheduledWait.h"

#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>

struct ScheduledWait::State
{
    std::mutex mutex;
    // The _any variant is needed because its wait() takes a stop token.
    std::condition_variable_any changed;
    bool expired = false;
    bool disarmed = false;
    Scheduler::TimerId timer = 0;
};

namespace {

// Scheduler work belongs to the main thread; a worker hands its timer over with a queued call.
void onMainThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace

ScheduledWait::ScheduledWait(double seconds)
    : m_state(std::make_shared<State>())
{
    onMainThread([state = m_state, seconds] {
        {
            std::lock_guard lock(state->mutex);
            // A wait destroyed before this queued call runs has already set the flag, so no timer
            // is made for it.
            if (state->disarmed)
                return;
        }
        const Scheduler::TimerId id = Scheduler::shared().after(seconds, nullptr, [state] {
            {
                std::lock_guard lock(state->mutex);
                state->expired = true;
                state->timer = 0;
            }
            state->changed.notify_all();
        });
        std::lock_guard lock(state->mutex);
        // If the callback has run before after() returned, the id is spent and must not be kept
        // for the destructor to cancel.
        if (!state->expired)
            state->timer = id;
    });
}

ScheduledWait::~ScheduledWait()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->disarmed = true;
    }
    onMainThread([state = m_state] {
        Scheduler::TimerId id = 0;
        {
            std::lock_guard lock(state->mutex);
            id = std::exchange(state->timer, 0);
        }
        if (id != 0)
            Scheduler::shared().cancel(id);
    });
}

bool ScheduledWait::expired() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->expired;
}

bool ScheduledWait::wait(std::stop_token stop)
{
    std::unique_lock lock(m_state->mutex);
    // The predicate decides the result: an expiry already recorded gives true even when a stop is
    // requested too.
    return m_state->changed.wait(lock, stop, [this] { return m_state->expired; });
}

bool ScheduledWait::pause(double seconds, std::stop_token stop)
{
    ScheduledWait wait(seconds);
    return wait.wait(std::move(stop));
}
