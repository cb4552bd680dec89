// Puts the allocator's process-wide state back to how it is at load.
#include <cstring>

#include "heap/heap_state.h"
#include "heap/stretch_log.h"
#include "tests/sim/sim_platform.h"
#include "vm/break.h"
#include "vm/pages.h"

namespace vellum::sim {

void fresh_heap() {
    std::memset(&the_heap, 0, sizeof the_heap);
    std::memset(&the_stretches, 0, sizeof the_stretches);
    newest_region = nullptr;
    break_page_size = 0;
    break_region_size = 0;
    page_size_cache = 0;
    region_size_cache = 0;
}

}  // namespace vellum::sim
