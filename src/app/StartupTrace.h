#pragma once

// Timestamps of the start, for measuring it: when the environment variable TALVO_STARTUP_TRACE holds the
// monotonic clock's reading (in nanoseconds) taken as the process was started, each mark writes the
// milliseconds since then to standard error. Without the variable a mark does nothing.
namespace StartupTrace {
void mark(const char* what);
}
