// Room for a block that changes size where it lies: the top chunk
// lengthened at the break, or the block's own mapping resized.
#pragma once

#include "heap/heap_state.h"

namespace vellum {

// Moves the break up by at least extra bytes (whole pages) and adds them to
// the top chunk, but only when the top chunk ends at the break and the
// break's current reservation already holds the new bytes, so that they
// continue the top chunk. False, with nothing changed, otherwise.
bool extend_top_in_place(heap_state& state, word extra);

// Resizes the mapping at base, which holds one of state's mapped chunks, from
// old_size to new_size bytes (page multiples); it may move. Returns the new
// base, with state's mapped bytes and their peaks moved by the change, or
// FAILED_ADDRESS with the mapping and the statistics as they were.
word resize_mapping(heap_state& state, word base, word old_size, word new_size);

}  // namespace vellum
