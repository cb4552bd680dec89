// The heap consistency walk: a debug check for tests and stress programs that
// visits every chunk, list, bin, bin-map bit and break record and reports the
// first broken invariant. Run it with heap_lock held (or single-threaded).
#pragma once

#include "heap/heap_state.h"

namespace vellum {

struct heap_check_result {
    bool ok;
    const char* broken;  // the invariant that failed, or null
    word address;        // where it failed
};

// live, when given, lists the user pointers the caller holds: each must be a
// chunk in use (not on any list), and when live_is_complete they must account
// for every mapped chunk that the statistics count.
heap_check_result check_heap(const void* const* live = nullptr, int live_count = 0,
                             bool live_is_complete = false);

}  // namespace vellum
