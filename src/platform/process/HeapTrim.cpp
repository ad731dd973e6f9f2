#include "process/HeapTrim.h"

#include <mutex>

#include <malloc.h>

namespace HeapTrim {

namespace {

void trimAllArenas()
{
    malloc_trim(0);
}

// Held while a trim runs, so that no hold begins in the middle of one.
std::mutex& guard()
{
    static std::mutex mutex;
    return mutex;
}

int holds = 0;
Trimmer current = &trimAllArenas;

} // namespace

void trim()
{
    const std::scoped_lock lock(guard());
    // The hold's end trims for everyone who asked meanwhile.
    if (holds > 0)
        return;
    current();
}

void hold()
{
    const std::scoped_lock lock(guard());
    ++holds;
}

void release()
{
    const std::scoped_lock lock(guard());
    if (holds == 0 || --holds > 0)
        return;
    current();
}

Trimmer setTrimmer(Trimmer trimmer)
{
    const std::scoped_lock lock(guard());
    const Trimmer previous = current;
    current = trimmer ? trimmer : &trimAllArenas;
    return previous;
}

} // namespace HeapTrim
