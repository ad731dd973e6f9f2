#pragma once

// Freed memory handed back to the system, by one rule for the whole process. The start makes the memory for
// its allocations resident in one step and holds it until its first frame; a trim asked for meanwhile, on any
// thread, waits for the end of that hold, which hands back in one step what the start did not use. Done at
// once, it would hand back the prepared memory too, and the start would fault it in again page by page.
namespace HeapTrim {

// Hands back what the allocator keeps free in all its arenas: now, or at the end of the hold.
void trim();

// The start's hold on its memory; release() ends it and trims. Holds nest.
void hold();
void release();

// What a trim does (the allocator's own by default); returns the one it replaces. For tests.
using Trimmer = void (*)();
Trimmer setTrimmer(Trimmer trimmer);

} // namespace HeapTrim
