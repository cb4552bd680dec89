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
// this many bytes, the system's allocation granularity: no reservation or
// mapping is smaller.
inline constexpr word GIVE_BACK_STEP = 0x10000;

// q is a free chunk at the head of the unsorted bin, of the given size, not
// the top chunk. Releases what of it the system can take back whole and
// leaves the rest as free chunks of the unsorted bin.
void give_back_space(heap_state& state, chunk* q, word size);

// True when a chunk q of `merged` bytes, just merged from parts of which the
// largest was `largest` bytes, is worth a look: it grew past a multiple of
// GIVE_BACK_STEP, or it may now fill a whole stretch (it begins where a
// stretch begins, on a page, and ends at a fence).
inline bool worth_giving_back(const chunk* q, word merged, word largest, word page) {
    if (merged < GIVE_BACK_STEP) {
        return false;
    }
    if (merged / GIVE_BACK_STEP != largest / GIVE_BACK_STEP) {
        return true;
    }
    return ((address_of(q) - CHUNK_PHASE) & (page - 1)) == 0 && size_of(chunk_plus(q, merged)) == 4;
}

// A fallback mapping made in place of the break; remembered so that it can
// be unmapped once all of it is free.
void note_fallback_mapping(word base, word size);

// Empties the table of fallback mappings, for a heap started afresh.
void forget_fallback_mappings();
#endif

}  // namespace vellum
