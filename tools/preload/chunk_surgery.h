// Reshaping a chunk in use: cutting a leading piece off (to reach an aligned
// address) and giving back the bytes beyond what a block needs. Both run with
// heap_lock held.
#pragma once

#include "heap/heap_state.h"

namespace vellum::preload {

// Moves the start of the chunk c (in use) lead bytes up and returns the chunk
// that now begins there. A break chunk's leading piece (at least
// MIN_CHUNK_SIZE bytes) becomes a chunk of its own and is released; a mapped
// chunk keeps its leading bytes, counted in prior_size, so that the release
// still finds the mapping's start.
chunk* move_chunk_start(chunk* c, word lead);

// Shrinks the break chunk c (in use) to nb bytes and releases the rest as a
// chunk of its own when that rest is at least MIN_CHUNK_SIZE.
void give_back_tail(chunk* c, word nb);

}  // namespace vellum::preload
