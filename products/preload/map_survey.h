// The whole address space as the map shows it, from /proc/self/maps: each
// mapping with its holder (an image, a thread stack, someone's committed or
// reserved memory) and its file's name. Read with open and read into static
// buffers; nothing here allocates.
#pragma once

#include "products/map/map_input.h"

namespace vellum::preload {

// Fills out (ascending, not overlapping) and returns how many regions it
// holds; 0 when the list cannot be read. Not reentrant: the names live in a
// static pool until the next call.
unsigned survey_space(map::space_region* out, unsigned capacity);

}  // namespace vellum::preload
