// The walk for a build against the DLL, which keeps the walk to itself.
#include "tests/stress/stress_walk.h"

namespace vellum::reliability {

walk_outcome walk_heap(const void* const*, int, bool) { return walk_outcome{false, true, nullptr, 0}; }

bool walk_available() { return false; }

void attach_allocator() {}

}  // namespace vellum::reliability
