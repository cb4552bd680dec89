// Aligned blocks of the redirect heap, as the runtime's _aligned_ family
// hands them out: the block at p has (p + offset) a multiple of alignment,
// inside a plain block of the heap whose address is kept in the word below
// p rounded down to a word. The word never lies outside the plain block.
#pragma once

#include <cstddef>

#include "heap/heap_state.h"

namespace vellum::redirect {

// The runtime's rules: a power-of-two alignment, and an offset inside the
// block when there is one.
bool aligned_arguments_valid(std::size_t size, std::size_t alignment, std::size_t offset);

// Null when the heap refuses or the padded size overflows.
void* own_aligned_allocate(word size, word alignment, word offset);

void own_aligned_release(void* block);

// Bytes usable from block to the end of its plain block.
word own_aligned_usable_size(const void* block);

// block resized to size bytes: in place when its position still suits
// alignment and offset and the plain block can grow or shrink there, else
// copied into a new aligned block. Null with block unchanged when the heap
// refuses.
void* own_aligned_resize(void* block, word size, word alignment, word offset);

}  // namespace vellum::redirect
