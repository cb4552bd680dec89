// The map at the first refused request, drawn once per process and kept:
// the exit does not draw over it. The products say how a map is drawn (the
// file, the program's name); the once-only claim and the verdict are here.
#pragma once

#include "products/refusal/refusal_report.h"

namespace vellum::map {

// A product's drawing: the moment for the title, the verdict (null at
// exit).
using map_drawer = void (*)(const char* moment, const char* verdict);

// True once the first refusal has claimed the map.
bool refusal_map_taken();

// With heap_lock not held: the first call composes the refusal's verdict
// and draws with it; later calls do nothing.
void draw_at_first_refusal(const refusal::refusal_report& report, map_drawer draw);

}  // namespace vellum::map
