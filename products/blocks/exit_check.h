// The consistency walk at process exit, asked for with VELLUM_CHECK_AT_EXIT=1.
#pragma once

namespace vellum::preload {

// Ends the process with HEAP_BROKEN_EXIT_CODE when the walk fails.
inline constexpr int HEAP_BROKEN_EXIT_CODE = 70;

// Walks the heap under heap_lock. A sound heap returns without a word; a
// broken one is reported on standard error as "VellumNew: heap check failed:
// <what> at 0x<address>", after which the process exits at once.
void check_heap_at_exit();

}  // namespace vellum::preload
