// The bottom of the address space, where the layer places what should not
// cut the large free ranges above it in two.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vellum::platform {

// The lowest granularity-aligned base of a free gap of the mapping list that
// holds size bytes, or 0 when none does (or the list cannot be read).
address lowest_gap(std::uint32_t size);

// The same gap's highest granularity-aligned base that still holds size
// bytes: what is placed there leaves the gap below it whole.
address lowest_gap_top(std::uint32_t size);

// size bytes of fresh read-write pages for the layer's own bookkeeping, or
// null. A heap built to give address space back (VELLUM_RETURNS_SPACE) takes
// them at the top of the lowest gap that holds them, since they stay for
// good: not in the middle of the space, and not where the break, which grows
// up from the bottom, would run into them. Elsewhere the kernel places them.
void* map_bookkeeping_pages(std::uint32_t size);

}  // namespace vellum::platform
