// The heap's operations. All of them run with heap_lock held.
#pragma once

#include "heap/heap_state.h"

namespace vellum {

// A user pointer to a block of at least request bytes, or null with errno
// set to ENOMEM.
void* heap_allocate(word request);

// Gives a block back; null is ignored.
void heap_release(void* pointer);

// Drains the fast lists into the unsorted bin or the top chunk; on a heap that
// is not initialised yet it initialises it instead.
void consolidate_fast_chunks(heap_state& state);

// Obtains memory for a chunk of nb bytes when no list, bin or the top chunk
// can serve it.
void* grow_heap(word nb, heap_state& state);

// Moves the break down, keeping more than pad + MIN_CHUNK_SIZE bytes in the
// top chunk. Returns 1 when the top chunk shrank.
int trim_heap(word pad, heap_state& state);

}  // namespace vellum
