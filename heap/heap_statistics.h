// What the heap state alone tells about the heap, gathered on demand: the
// fast lists, the bins, the top chunk, the break's records and the mapping
// counters. Nothing on the allocation paths keeps these figures; the walk
// only reads, so it changes no address and no list order.
#pragma once

#include "heap/heap_state.h"

namespace vellum {

struct heap_statistics {
    word break_bytes;     // handed to the heap by the emulated break
    word fallback_bytes;  // mappings made in place of the break
    word committed_bytes;
    word reserved_bytes;
    word mapped_bytes;  // chunks with mappings of their own
    word mapped_chunks;
    word mapped_peak_bytes;
    word mapped_peak_chunks;
    word system_peak_bytes;  // the heap's own high-water mark of break and mapped bytes
    word break_peak_bytes;   // and of break bytes alone
    word fast_bytes;         // chunks waiting on the fast lists
    word fast_chunks;
    word bin_bytes;  // chunks free in the unsorted, small and large bins
    word bin_chunks;
    word top_bytes;
    word largest_free_chunk;  // over the fast lists, the bins and the top chunk
    word free_bytes;          // fast + bins + top
    word free_chunks;         // fast + bins + the top chunk when it has a size
    word in_use_bytes;        // break + fallback + mapped - free
};

// One fast list's or one bin's chunks.
struct free_list_tally {
    word chunks;
    word bytes;
    word smallest;
    word largest;
};

// Every fast list and every bin (bin 0 is never used and stays empty).
struct free_list_census {
    free_list_tally fast[FAST_LIST_COUNT];
    free_list_tally bins[BIN_COUNT];
};

// The figures of state. Run with heap_lock held; an uninitialised heap
// gives zeros for everything but what the break already holds.
void fill_heap_statistics(heap_state& state, heap_statistics& out);

// The chunks of each fast list and each bin, under the same rules.
void fill_free_list_census(heap_state& state, free_list_census& out);

}  // namespace vellum
