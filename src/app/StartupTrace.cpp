/*
 * Prints the time since process start for each mark. The environment is read once, at the first
 * mark; a missing or non-numeric value becomes 0 and turns marks off.
 */
#include "app/StartupTrace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace StartupTrace {

void mark(const char* what)
{
    static const long long started = [] {
        const char* value = std::getenv("TALVO_STARTUP_TRACE");
        return value ? std::atoll(value) : 0LL;
    }();
    if (started <= 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // With started at 5000000000, a clock of 5 s and 250000000 ns gives 250.0 ms.
    const long long elapsed = now.tv_sec * 1000000000LL + now.tv_nsec - started;
    std::fprintf(stderr, "startup trace: %s at %.1f ms\n", what, double(elapsed) / 1e6);
}

} // namespace StartupTrace
