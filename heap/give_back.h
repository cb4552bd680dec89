// Giving address space back from inside the heap, for the heaps built with
// VELLUM_RETURNS_SPACE (the products that serve a whole process): a free
// chunk that holds whole reservations of the break, or a whole fallback
// mapping, hands them back to the system, so that a program that frees its
// data finds the space whole for its next large request.
#pragma once

#include "heap/heap_state.h"

namespace vellum {

#if defined(VELLUM_RETURNS_SPACE)
// A coalesced chunk is looked at again each time it grows past a multiple of
// this many bytes: the break's reservations come in steps of this size.
inline constexpr word GIVE_BACK_STEP = 0x100000;

// q is a free chunk at the head of the unsorted bin, of the given size, not
// the top chunk. Releases what of it the system can take back whole and
// leaves the rest as free chunks of the unsorted bin.
void give_back_space(heap_state& state, chunk* q, word size);

// True when merging parts of which the largest was `largest` bytes into a
// chunk of `merged` bytes is worth a look.
inline bool worth_giving_back(word merged, word largest) {
    return merged >= GIVE_BACK_STEP && merged / GIVE_BACK_STEP != largest / GIVE_BACK_STEP;
}

// A fallback mapping made in place of the break; remembered so that it can
// be unmapped once all of it is free.
void note_fallback_mapping(word base, word size);
#endif

}  // namespace vellum
