// The one free gap of the address space that the layer knows without reading
// the mapping list: found by a scan, then kept up to date by the layer's own
// mappings. The break grows through it, so growth asks the kernel two cheap
// questions instead of reading /proc/self/maps.
//
// What others map is not seen here. The gap's own ends are checked on every
// use (its first page still unmapped, the mapping that ends it still there),
// so a run reported free always begins free and is never shorter than it
// is; a foreign mapping inside it makes a reservation there clash, and a
// clash forgets the gap.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vellum::platform {

// Remembers that [base, end) was free and that end is mapped (or is the end
// of the address space).
void learn_free_gap(address base, std::uint64_t end);

// The end of the free run that holds at, when at lies in the known gap and
// its ends still hold; false when only a scan can tell.
bool known_free_run(address at, std::uint64_t& run_end);

// The layer mapped or unmapped [base, base + size) itself.
void note_mapped(address base, std::uint32_t size);
void note_unmapped(address base, std::uint32_t size);

// Someone else's mapping turned up where the gap was thought free.
void forget_free_gap();

// Whether the page that holds a belongs to any mapping, asked of the kernel.
enum class page_state { mapped, unmapped, unknown };
page_state probe_page(address a);

}  // namespace vellum::platform
