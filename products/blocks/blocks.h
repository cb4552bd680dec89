// The block operations behind the exported malloc family. Each takes
// heap_lock itself, so callers hold no lock; each failure returns null with
// errno set to ENOMEM.
#pragma once

#include "heap/heap_state.h"

namespace vellum::preload {

// The bytes of a chunk in use that the caller cannot use: a mapped chunk's
// payload ends with the chunk, a break chunk's runs on through its
// successor's prior_size word.
inline constexpr word MAPPED_CHUNK_OVERHEAD = CHUNK_HEADER_SIZE;
inline constexpr word BREAK_CHUNK_OVERHEAD = 4;

void* allocate(word request);

// The same, counted in the call books as the new block of a resize that
// could not stay in place.
void* allocate_for_move(word request);

// Null is ignored.
void release(void* pointer);

// count * size bytes, all zero; null with ENOMEM when the product overflows.
void* allocate_zeroed(word count, word size);

// A block of request bytes whose address is a multiple of alignment, a power
// of two. The block is released like any other.
void* allocate_aligned(word alignment, word request);

// pointer's block (pointer non-null) resized to request bytes without a
// copy: in place, its spare tail given back where it can be, or moved with
// its mapping. Null, with the block unchanged, when it must be copied.
void* resize_without_copy(void* pointer, word request);

// A new block of request bytes holding the start of pointer's contents; the
// old block is left as it is. Null with ENOMEM on failure.
void* copy_to_new_block(void* pointer, word request);

// pointer's block resized to request bytes (pointer non-null, request
// non-zero): in place when possible, else copied to a new block and the old
// one released. On failure the old block stays as it was.
void* resize(void* pointer, word request);

// Bytes the caller may use at pointer; 0 for null.
word usable_size(const void* pointer);

}  // namespace vellum::preload
