#include "app/StartupHeap.h"

#include "process/HeapTrim.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace {

// Under the allocator's threshold for blocks of their own mapping, so that the blocks come from its heap, one
// after another.
constexpr std::size_t blockSize = 120 * 1024;
constexpr std::size_t blockCount = (StartupHeap::size + blockSize - 1) / blockSize;
constexpr std::uintptr_t pageSize = 4096;

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ownAllocator = true;
#else
constexpr bool ownAllocator = false;
#endif

void makeResident(void* block)
{
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + blockSize) & ~(pageSize - 1);
    // A kernel without this advice answers EINVAL, and the pages come one fault at a time as before. The
    // pages keep what they hold: only their mapping is made.
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

} // namespace

StartupHeap::StartupHeap()
{
    // A sanitizer's allocator keeps memory in its own way: nothing to prepare for it.
    if (ownAllocator)
        return;
    std::array<void*, blockCount> blocks{};
    for (void*& block : blocks)
        block = std::malloc(blockSize);
    m_keep = std::malloc(1);
    // A trim asked for meanwhile (by a listing of many notes, say) would hand the prepared memory back.
    HeapTrim::hold();
    for (void* block : blocks) {
        if (block)
            makeResident(block);
        std::free(block);
    }
}

StartupHeap::~StartupHeap()
{
    release();
}

void StartupHeap::release()
{
    if (!m_keep)
        return;
    std::free(m_keep);
    m_keep = nullptr;
    HeapTrim::release();
}
