// The redirect heap's own blocks: the shared block operations with the trace
// kept. The heap leaves errno alone when it refuses (VELLUM_HEAP_LEAVES_ERRNO):
// the runtime then answers the request and sets errno by its own rules.
#pragma once

#include "heap/heap_state.h"

namespace vellum::redirect {

// Null when the heap refuses.
void* own_allocate(word size);

// count * size zeroed bytes, every usable byte of the block included, so that
// a later _recalloc finds zeros past the old size; null when the heap
// refuses. The product must not overflow.
void* own_allocate_zeroed(word count, word size);

void own_release(void* block);

word own_usable_size(const void* block);

// block resized to size bytes where it stands, or null with the block
// unchanged.
void* own_resize_in_place(void* block, word size);

// block resized to size bytes, in place or by a copy into a new block of the
// heap; null with the block unchanged when the heap refuses.
void* own_resize(void* block, word size);

// At process exit, after the exit check: the heap takes no more calls, so
// that the runtimes' own exit work never waits for its lock (which a thread
// ended by the exit may hold). Allocations go to the runtime from then on,
// and releases of the heap's blocks do nothing, as the process is ending.
void close_heap_at_exit();

// True from close_heap_at_exit on.
bool own_heap_closed();

// Zeroes the bytes of block from offset to its usable end.
void zero_usable_tail(void* block, word offset);

}  // namespace vellum::redirect
