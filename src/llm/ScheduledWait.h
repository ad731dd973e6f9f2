#pragma once

#include <memory>
#include <stop_token>

// A wait measured on the shared Scheduler, for worker threads: the timer is armed on the main thread (where
// the Scheduler runs its work), so tests move it with a ManualScheduler instead of sleeping.
class ScheduledWait
{
public:
    explicit ScheduledWait(double seconds);
    ~ScheduledWait();
    ScheduledWait(const ScheduledWait&) = delete;
    ScheduledWait& operator=(const ScheduledWait&) = delete;

    bool expired() const;
    // Blocks until the time is up (true) or a stop is requested (false). Never call it on the main thread.
    bool wait(std::stop_token stop = {});

    // A pause of `seconds`; false when it was cut short by a stop request.
    static bool pause(double seconds, std::stop_token stop = {});

    struct State;

private:
    std::shared_ptr<State> m_state;
};
