#include "products/statistics/chunk_walk.h"

#include "heap/stretch_log.h"

namespace vellum::statistics {

namespace {

// The smallest chunk is a fence word of 4 bytes.
constexpr word FENCE_CHUNK_SIZE = 4;

// Every chunk of the stretch that its successor says is in use, up to the
// top chunk or the fence pair that closes the stretch. False when a chunk
// leads out of the stretch.
bool walk_stretch(const heap_state& state, const stretch& s, bool holds_top, const chunk_visitor& visit) {
    const word limit = holds_top ? address_of(state.top_chunk) + size_of(state.top_chunk) : s.end;
    for (chunk* c = chunk_at(s.start); c != state.top_chunk;) {
        const word size = size_of(c);
        if (size <= FENCE_CHUNK_SIZE) {
            return true;
        }
        chunk* next = chunk_plus(c, size);
        // The remnant before a fence pair is smaller than any block.
        if (size < MIN_CHUNK_SIZE) {
            c = next;
            continue;
        }
        if (address_of(next) <= address_of(c) || (limit != 0 && address_of(next) > limit)) {
            return false;
        }
        // A free chunk never lies before the top chunk, which absorbs it.
        if ((next->size_word & PRIOR_IN_USE) != 0 || next == state.top_chunk) {
            visit.in_use(visit.context, address_of(c), size);
        }
        c = next;
    }
    return true;
}

}  // namespace

bool walk_chunks(const heap_state& state, const chunk_visitor& visit) {
    const stretch_log& log = the_stretches;
    bool whole = !log.overflowed;
    for (int i = 0; i < log.count; ++i) {
        whole = walk_stretch(state, log.entries[i], stretch_holds_top(log, i, state), visit) && whole;
    }
    for (int k = 0; k < FAST_LIST_COUNT; ++k) {
        for (const chunk* c = state.fast_bins[k]; c != nullptr; c = c->forward) {
            visit.fast(visit.context, address_of(c), size_of(c));
        }
    }
    return whole;
}

}  // namespace vellum::statistics
