// The blocks still in use, counted by size class: a read-only walk of the
// break's stretches with the heap lock held, for the report at exit. Chunks
// on the fast lists look in use from the walk; the lists are counted apart
// and taken off, so that only the blocks callers hold remain.
#pragma once

#include "heap/heap_state.h"

namespace vellum::statistics {

// Class k holds the chunks of 2^k to 2^(k+1) - 1 bytes.
inline constexpr int SIZE_CLASS_COUNT = 32;

struct size_class_tally {
    word blocks;
    word bytes;
};

struct in_use_census {
    size_class_tally classes[SIZE_CLASS_COUNT];
    // Chunks with mappings of their own, which no stretch holds.
    word mapped_blocks;
    word mapped_bytes;
    // The stretch log forgot its oldest stretches: the classes miss their
    // blocks.
    bool partial;
};

int size_class_of(word chunk_bytes);

// With heap_lock held.
void fill_in_use_census(const heap_state& state, in_use_census& out);

}  // namespace vellum::statistics
