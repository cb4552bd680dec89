// The consistency walk as the stress program sees it. Builds that link the
// allocator's objects run the real walk under the heap lock; a build against
// the DLL, which does not export the walk, reports it unavailable.
#pragma once

namespace vellum::reliability {

struct walk_outcome {
    bool available;
    bool ok;
    const char* broken;
    unsigned long address;
};

// Runs the walk with the heap lock held. live lists blocks the caller holds;
// when live_is_complete they are every block of the process.
walk_outcome walk_heap(const void* const* live, int live_count, bool live_is_complete);

// Whether walk_heap does anything in this build.
bool walk_available();

// Run once before the first allocation: a program that links the allocator's
// objects directly on Windows has no DllMain to create the heap lock.
void attach_allocator();

}  // namespace vellum::reliability
