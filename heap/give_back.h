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

// Break space a heap keeps however much of it is free: a program that frees
// its data and builds it again finds its pages where they were, instead of
// giving them back and faulting them in anew every time. It too goes back
// once a request finds no room.
inline constexpr word GIVE_BACK_RETAIN = 64 * 0x100000;

// What the heap keeps, GIVE_BACK_RETAIN unless a test has set it otherwise.
extern word give_back_retain;

// True when the heap holds more break space than it keeps for reuse.
inline bool holds_more_than_kept(const heap_state& state) { return state.break_bytes > give_back_retain; }

// q is a free chunk at the head of the unsorted bin, of the given size, not
// the top chunk. Releases what of it the system can take back whole and
// leaves the rest as free chunks of the unsorted bin.
void give_back_space(heap_state& state, chunk* q, word size);

// True when the free chunk q of `size` bytes may fill a whole stretch,
// however small: it begins where a stretch begins, on a page, and ends at a
// fence or at the 8-byte remnant that an old top too small to free leaves
// before one.
inline bool may_fill_stretch(const chunk* q, word size, word page) {
    const word next = size_of(chunk_plus(q, size));
    return ((address_of(q) - CHUNK_PHASE) & (page - 1)) == 0 && (next == 4 || next == 8);
}

// True when a chunk q of `merged` bytes, just merged from parts of which the
// largest was `largest` bytes, is worth a look: it grew past a multiple of
// GIVE_BACK_STEP, or it may now fill a whole stretch.
inline bool worth_giving_back(const chunk* q, word merged, word largest, word page) {
    return (merged >= GIVE_BACK_STEP && merged / GIVE_BACK_STEP != largest / GIVE_BACK_STEP) ||
           may_fill_stretch(q, merged, page);
}

// When the top chunk fills the whole of the newest stretch and older ones
// remain, gives that stretch back too and leaves the heap with the size-0
// top it starts with, so that its next growth reserves at the bottom of the
// address space instead of where the last one happened to land. Runs after
// a trim, and when a request for a mapping of its own finds no room. True
// when space went back.
bool give_back_top_stretch(heap_state& state);

// Offers the chunks worth a look among the first `count` of the unsorted
// bin, where the draining of the fast lists has just placed what it merged.
void give_back_from_unsorted(heap_state& state, word count);

// When a request finds no room: offers every free chunk of the large bins
// and the unsorted bin, whatever the merges that made it, and the newest
// stretch. True when space went back.
bool give_back_under_pressure(heap_state& state);

// A fallback mapping made in place of the break; remembered so that it can
// be unmapped once all of it is free.
void note_fallback_mapping(word base, word size);

// Empties the table of fallback mappings, for a heap started afresh.
void forget_fallback_mappings();
#endif

}  // namespace vellum
