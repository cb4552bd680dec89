#include "heap/heap_statistics.h"

#include "vm/break.h"

namespace vellum {

namespace {

struct tally {
    word bytes = 0;
    word chunks = 0;
    word largest = 0;

    void add(word size) {
        bytes += size;
        chunks += 1;
        note_peak(size, largest);
    }
};

// Fast chunks keep the size_word they had in use, so their size is read
// with the flag bits cleared like any other chunk's.
tally count_fast_lists(const heap_state& state) {
    tally t;
    for (chunk* const head : state.fast_bins) {
        for (const chunk* c = head; c != nullptr; c = c->forward) {
            t.add(size_of(c));
        }
    }
    return t;
}

tally count_bins(heap_state& state) {
    tally t;
    for (int i = UNSORTED_BIN; i < BIN_COUNT; ++i) {
        chunk* head = bin_at(state, i);
        for (const chunk* c = head->forward; c != head; c = c->forward) {
            t.add(size_of(c));
        }
    }
    return t;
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
    const word mappings = state.fallback_bytes + state.mapped_bytes;
    out.committed_bytes += mappings;
    out.reserved_bytes += mappings;
}

// Before initialisation the bins' heads are not yet linked to themselves and
// there is no top chunk, so only the counters and the break are read.
void count_free_space(heap_state& state, heap_statistics& out) {
    if (state.fast_limit == 0) {
        return;
    }
    const tally fast = count_fast_lists(state);
    const tally bins = count_bins(state);
    out.fast_bytes = fast.bytes;
    out.fast_chunks = fast.chunks;
    out.bin_bytes = bins.bytes;
    out.bin_chunks = bins.chunks;
    out.top_bytes = size_of(state.top_chunk);
    out.largest_free_chunk = fast.largest;
    note_peak(bins.largest, out.largest_free_chunk);
    note_peak(out.top_bytes, out.largest_free_chunk);
    out.free_bytes = fast.bytes + bins.bytes + out.top_bytes;
    out.free_chunks = fast.chunks + bins.chunks + (out.top_bytes != 0 ? 1 : 0);
}

}  // namespace

void fill_heap_statistics(heap_state& state, heap_statistics& out) {
    out = heap_statistics{};
    count_break_regions(out);
    count_mappings(state, out);
    count_free_space(state, out);
    out.in_use_bytes = out.break_bytes + out.fallback_bytes + out.mapped_bytes - out.free_bytes;
}

}  // namespace vellum
