// VELLUM_MAP=FILE: the address space drawn as one SVG ("%p" in FILE is the
// process id), at exit and at the first refused request. The first
// refusal's map is kept: the exit does not draw over it.
#pragma once

#include "products/refusal/refusal_report.h"

namespace vellum::preload {

void map_at_exit_if_asked();

// For the refusal path: true while VELLUM_MAP asks for a map and the first
// refusal has not drawn one yet.
bool map_wanted_at_refusal();

// With heap_lock not held: draws the map with the refusal's verdict the
// first time it is called.
void map_at_first_refusal(const refusal::refusal_report& report);

}  // namespace vellum::preload
