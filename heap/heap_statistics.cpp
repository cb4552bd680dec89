/*
 * Gathers figures on demand from the heap state and the break records: a tally for each free list,
 * and one summary record. The summary takes its own census, folds the list tallies into totals and
 * adds the top chunk, then derives the bytes in use as what remains. Both entry points clear their
 * output first and follow live links, so the heap must not change while they run.
 */
#include "heap/heap_statistics.h"

#include "vm/break.h"

namespace vellum {

namespace {

void add_chunk(free_list_tally& t, word size) {
    // smallest starts at 0, so the first chunk must set it whatever its size; chunks is therefore
    // raised only after this test.
    if (t.chunks == 0 || size < t.smallest) {
        t.smallest = size;
    }
    note_peak(size, t.largest);
    t.chunks += 1;
    t.bytes += size;
}

void add_tally(free_list_tally& sum, const free_list_tally& t) {
    // An empty tally has a smallest of 0, which would otherwise replace the real minimum.
    if (t.chunks == 0) {
        return;
    }
    if (sum.chunks == 0 || t.smallest < sum.smallest) {
        sum.smallest = t.smallest;
    }
    note_peak(t.largest, sum.largest);
    sum.chunks += t.chunks;
    sum.bytes += t.bytes;
}

// The break's records: bytes handed out, committed and reserved.
void count_break_regions(heap_statistics& out) {
    for (const break_region* r = newest_region; r != nullptr; r = r->older) {
        const word base = r->reserve_top - r->reserve_size;
        out.break_bytes += r->used_top - base;
        out.committed_bytes += r->commit_top - base;
        out.reserved_bytes += r->reserve_size;
    }
}

void count_mappings(const heap_state& state, heap_statistics& out) {
    out.fallback_bytes = state.fallback_bytes;
    out.mapped_bytes = state.mapped_bytes;
    out.mapped_chunks = static_cast<word>(state.map_count);
    out.mapped_peak_bytes = state.mapped_bytes_peak;
    out.mapped_peak_chunks = static_cast<word>(state.map_count_peak);
    out.system_peak_bytes = state.total_bytes_peak;
    out.break_peak_bytes = state.break_bytes_peak;
    const word mappings = state.fallback_bytes + state.mapped_bytes;
    // Added to what count_break_regions has summed; mappings count in full as both committed and
    // reserved.
    out.committed_bytes += mappings;
    out.reserved_bytes += mappings;
}

// Before initialisation there is no top chunk, and the census is empty.
void count_free_space(heap_state& state, heap_statistics& out) {
    if (state.fast_limit == 0) {
        return;
    }
    free_list_census census;
    fill_free_list_census(state, census);
    free_list_tally fast{};
    free_list_tally bins{};
    for (const free_list_tally& t : census.fast) {
        add_tally(fast, t);
    }
    for (const free_list_tally& t : census.bins) {
        add_tally(bins, t);
    }
    out.fast_bytes = fast.bytes;
    out.fast_chunks = fast.chunks;
    out.bin_bytes = bins.bytes;
    out.bin_chunks = bins.chunks;
    out.top_bytes = size_of(state.top_chunk);
    out.largest_free_chunk = fast.largest;
    note_peak(bins.largest, out.largest_free_chunk);
    note_peak(out.top_bytes, out.largest_free_chunk);
    out.free_bytes = fast.bytes + bins.bytes + out.top_bytes;
    // The initial top pseudo-chunk has size 0 and is not counted.
    out.free_chunks = fast.chunks + bins.chunks + (out.top_bytes != 0 ? 1 : 0);
}

}  // namespace

// Before initialisation the bins' heads are not yet linked to themselves, so
// nothing is walked. Fast chunks keep the size_word they had in use, so their
// sizes are read with the flag bits cleared like any other chunk's.
void fill_free_list_census(heap_state& state, free_list_census& out) {
    out = free_list_census{};
    if (state.fast_limit == 0) {
        return;
    }
    for (int k = 0; k < FAST_LIST_COUNT; ++k) {
        for (const chunk* c = state.fast_bins[k]; c != nullptr; c = c->forward) {
            add_chunk(out.fast[k], size_of(c));
        }
    }
    for (int i = UNSORTED_BIN; i < BIN_COUNT; ++i) {
        chunk* head = bin_at(state, i);
        for (const chunk* c = head->forward; c != head; c = c->forward) {
            add_chunk(out.bins[i], size_of(c));
        }
    }
}

void fill_heap_statistics(heap_state& state, heap_statistics& out) {
    out = heap_statistics{};
    count_break_regions(out);
    count_mappings(state, out);
    count_free_space(state, out);
    // Computed last, from the finished totals. Being a remainder, it includes chunk headers and
    // fences, while fast chunks count as free although their successors still say in use: 0x3000
    // break bytes with 0x800 free and no mappings leave 0x2800.
    out.in_use_bytes = out.break_bytes + out.fallback_bytes + out.mapped_bytes - out.free_bytes;
}

}  // namespace vellum
