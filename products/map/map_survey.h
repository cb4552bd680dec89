// The address-space survey's regions as the map draws them: each with its
// holder and, for images and stacks, its name, kept in a static pool.
// Nothing here allocates.
#pragma once

#include "products/map/map_input.h"

namespace vellum::map {

// Fills out (ascending, not overlapping) and returns how many regions it
// holds; 0 when the system's list cannot be read. Not reentrant: the names
// live in the pool until the next call.
unsigned survey_for_map(space_region* out, unsigned capacity);

}  // namespace vellum::map
