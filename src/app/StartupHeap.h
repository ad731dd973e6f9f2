#pragma once

#include <cstddef>

// Memory for the allocations of the start, made resident in one step before they come. The first touch of
// each page of memory costs a fault of its own, and on a virtual machine a fault can cost ten times what the
// kernel needs to make the same page resident as one of many: the first screen's allocations touch some
// hundreds of pages. The allocator keeps the memory made resident as one free block, which a small allocation
// after it keeps from going back to the system; release() frees that one and hands back what the start did
// not use, and with it what any trim asked for meanwhile would have handed back.
class StartupHeap
{
public:
    StartupHeap();
    ~StartupHeap();
    StartupHeap(const StartupHeap&) = delete;
    StartupHeap& operator=(const StartupHeap&) = delete;

    // Once the first frame is painted. Safe to call more than once.
    void release();

    // How much memory the start is given.
    static constexpr std::size_t size = 2 * 1024 * 1024;

private:
    void* m_keep = nullptr;
};
