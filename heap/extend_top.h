// Lengthening the top chunk where it lies, for a block that grows into it.
#pragma once

#include "heap/heap_state.h"

namespace vellum {

// Moves the break up by at least extra bytes (whole pages) and adds them to
// the top chunk, but only when the top chunk ends at the break and the
// break's current reservation already holds the new bytes, so that they
// continue the top chunk. False, with nothing changed, otherwise.
bool extend_top_in_place(heap_state& state, word extra);

}  // namespace vellum
