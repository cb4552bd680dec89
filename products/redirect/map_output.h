// VELLUM_MAP=FILE under the redirect: the address space drawn as one SVG
// ("%p" in FILE is the process id), at exit and at the first refused
// request. The first refusal's map is kept: the exit does not draw over it.
#pragma once

namespace vellum::redirect {

void map_at_exit_if_asked();

// For the refusal path, with heap_lock not held: draws the map with the
// verdict (a sentence on what was refused) the first time it is called.
void map_at_first_refusal(const char* verdict);

}  // namespace vellum::redirect
