// Reshaping a chunk in use: cutting a leading piece off (to reach an aligned
// address), giving back the bytes beyond what a block needs, and growing it
// over what follows it. All run with heap_lock held.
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

// Grows the break chunk c (in use, smaller than nb) to nb bytes over a free
// successor or the top chunk, lengthening the top chunk at the break when it
// is short; bytes beyond nb go back as in give_back_tail. False, with
// nothing changed, when what follows c cannot supply them. A successor on a
// fast list counts as in use.
bool grow_in_place(heap_state& state, chunk* c, word nb);

// Resizes the mapping of the mapped chunk c so that its payload holds request
// bytes in the fewest whole pages. Returns the chunk, which may have moved
// with its mapping, or null when the system refused and c is unchanged.
chunk* remap_chunk(heap_state& state, chunk* c, word request);

}  // namespace vellum::preload
