#include "products/statistics/in_use_census.h"

#include "heap/stretch_log.h"

namespace vellum::statistics {

namespace {

// The smallest chunk is a fence word of 4 bytes, the largest below 4 GiB.
constexpr word FENCE_CHUNK_SIZE = 4;

void add(in_use_census& out, word size, bool taken_off) {
    size_class_tally& t = out.classes[size_class_of(size)];
    if (taken_off) {
        t.blocks -= 1;
        t.bytes -= size;
    } else {
        t.blocks += 1;
        t.bytes += size;
    }
}

// Every chunk of the stretch that its successor says is in use, up to the
// top chunk or the fence pair that closes the stretch.
void walk_stretch(const heap_state& state, const stretch& s, bool holds_top, in_use_census& out) {
    const word limit = holds_top ? address_of(state.top_chunk) + size_of(state.top_chunk) : s.end;
    for (chunk* c = chunk_at(s.start); c != state.top_chunk;) {
        const word size = size_of(c);
        if (size <= FENCE_CHUNK_SIZE) {
            return;
        }
        chunk* next = chunk_plus(c, size);
        // The remnant before a fence pair is smaller than any block.
        if (size < MIN_CHUNK_SIZE) {
            c = next;
            continue;
        }
        if (address_of(next) <= address_of(c) || (limit != 0 && address_of(next) > limit)) {
            out.partial = true;
            return;
        }
        // A free chunk never lies before the top chunk, which absorbs it.
        if ((next->size_word & PRIOR_IN_USE) != 0 || next == state.top_chunk) {
            add(out, size, false);
        }
        c = next;
    }
}

}  // namespace

int size_class_of(word chunk_bytes) { return chunk_bytes == 0 ? 0 : 31 - __builtin_clz(chunk_bytes); }

void fill_in_use_census(const heap_state& state, in_use_census& out) {
    out = in_use_census{};
    const stretch_log& log = the_stretches;
    for (int i = 0; i < log.count; ++i) {
        walk_stretch(state, log.entries[i], i == log.count - 1, out);
    }
    for (int k = 0; k < FAST_LIST_COUNT; ++k) {
        for (const chunk* c = state.fast_bins[k]; c != nullptr; c = c->forward) {
            add(out, size_of(c), true);
        }
    }
    out.partial = out.partial || log.overflowed;
    out.mapped_blocks = static_cast<word>(state.map_count);
    out.mapped_bytes = state.mapped_bytes;
}

}  // namespace vellum::statistics
