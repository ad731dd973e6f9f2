#include "BackgroundWork.h"

namespace {

// Destroyed at exit like Qt's own global pool: it waits for its threads, which hold nothing by then.
struct Threads : QThreadPool
{
    Threads() { setMaxThreadCount(64); }
};

Q_GLOBAL_STATIC(Threads, threads)

} // namespace

namespace BackgroundWork {

QThreadPool& pool()
{
    return *threads();
}

} // namespace BackgroundWork
