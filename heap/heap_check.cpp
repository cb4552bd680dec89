// The consistency walk. Fast-list members are tagged for the duration of the
// walk by setting IS_MAPPED in their size_word (a fast chunk never carries
// it), so that the chunk walk recognises them and a chunk found twice on the
// fast lists is caught, without any memory of the walk's own. The tags are
// always removed before the walk returns.
#include "heap/heap_check.h"

#include "heap/stretch_log.h"
#include "vm/break.h"

namespace vellum {

namespace {

// The bit lies inside SIZE_FLAGS, so size_of still gives the right size for a tagged chunk.
constexpr word FAST_TAG = IS_MAPPED;
constexpr int STEP_LIMIT = 1 << 24;

// Two independent counts are gathered: fast_total and bin_total by following links, the
// in_stretches pair by walking chunks in address order. check_stretches compares them, so
// tag_fast_lists and check_bins must have run before it.
struct walker {
    heap_state& state;
    heap_check_result result{true, nullptr, 0};
    int fast_total = 0;
    int bin_total = 0;
    int fast_in_stretches = 0;
    int bin_free_in_stretches = 0;

    // Keeps only the first failure, and returns false so that a check can report and leave in one
    // statement.
    bool fail(const char* what, word address) {
        if (result.ok) {
            result = heap_check_result{false, what, address};
        }
        return false;
    }

    bool fail(const char* what, const void* where) { return fail(what, address_of(where)); }

    // A failure part way leaves the chunks visited so far tagged; check_heap untags in either
    // case.
    bool tag_fast_lists() {
        for (int k = 0; k < FAST_LIST_COUNT; ++k) {
            for (chunk* c = state.fast_bins[k]; c != nullptr; c = c->forward) {
                if (!chunk_address_aligned(address_of(c))) {
                    return fail("fast chunk misaligned", c);
                }
                // With 8-byte alignment the largest fast chunk is (64 + 11) & ~7 = 72 bytes, which
                // is list 7, so lists 8 and 9 must be empty.
                if (k > LAST_FAST_LIST) {
                    return fail("fast list above the fast chunk sizes holds a chunk", c);
                }
                // This test also ends a list that loops: the walk comes back to a chunk it has
                // tagged, so no step count is needed here.
                if (c->size_word & FAST_TAG) {
                    return fail("chunk twice on the fast lists", c);
                }
                if (size_of(c) != word(8 * (k + 2))) {
                    return fail("fast chunk of the wrong size for its list", c);
                }
                c->size_word |= FAST_TAG;
                ++fast_total;
            }
        }
        // heap_release sets FAST_PENDING before it pushes. The reverse is no error: popping the
        // last fast chunk leaves the flag set.
        if (fast_total > 0 && (state.fast_limit & FAST_PENDING) == 0) {
            return fail("fast chunks while FAST_PENDING is clear", state.fast_bins[0]);
        }
        return true;
    }

    // Stops at the first chunk that carries no tag, so a list that loops
    // back on itself is still walked only once.
    void untag_fast_lists() {
        for (int k = 0; k < FAST_LIST_COUNT; ++k) {
            for (chunk* c = state.fast_bins[k]; c != nullptr && (c->size_word & FAST_TAG); c = c->forward) {
                c->size_word &= ~FAST_TAG;
            }
        }
    }

    bool check_bin_member(int i, chunk* c, chunk* previous) {
        const word size = size_of(c);
        // previous is the bin's head for the first member. Checking the forward neighbour's
        // backward link here covers the link before the walk follows it.
        if (c->backward != previous || c->forward->backward != c) {
            return fail("bin links do not agree", c);
        }
        if (c->size_word & FAST_TAG) {
            return fail("chunk in a bin is also on a fast list or mapped", c);
        }
        // A chunk in a bin has no free predecessor, because coalesce_and_place would have merged
        // the two. A predecessor on a fast list counts as in use.
        if ((c->size_word & PRIOR_IN_USE) == 0) {
            return fail("chunk in a bin without PRIOR_IN_USE", c);
        }
        if (size < MIN_CHUNK_SIZE || size % CHUNK_ALIGNMENT != 0) {
            return fail("chunk in a bin has a bad size", c);
        }
        // Whether a chunk is free is recorded in its successor: PRIOR_IN_USE is clear there and
        // prior_size repeats the free chunk's size.
        chunk* next = chunk_plus(c, size);
        if (next->size_word & PRIOR_IN_USE) {
            return fail("chunk in a bin whose successor says it is in use", c);
        }
        if (next->prior_size != size) {
            return fail("footer of a free chunk does not match its size", next);
        }
        // Bin 5, for example, holds only 40-byte chunks. The unsorted bin, number 1, takes any
        // size and is left out.
        if (i >= 2 && i < FIRST_LARGE_BIN && size != word(8 * i)) {
            return fail("small bin holds a chunk of another size", c);
        }
        // For example, 1280 bytes gives x = 5 and m = 2, so the bin is 32 + 8 + (5 & 3) = 41.
        if (i >= FIRST_LARGE_BIN) {
            if (size < SMALL_LIMIT || large_bin_index(size) != i) {
                return fail("large bin holds a chunk of another bin", c);
            }
            // Sizes must not grow from head to tail; equal sizes are fine. Whole size_words can be
            // compared because both chunks have passed the flag tests above. The head is skipped,
            // since its size_word overlaps another bin's links.
            if (previous != bin_at(state, i) && previous->size_word < c->size_word) {
                return fail("large bin out of order", c);
            }
        }
        return true;
    }

    bool check_bins() {
        // Four map words hold 128 bits for 96 bins, so the last word stands for no bin. The low
        // two bits belong to bin 0 and the unsorted bin, which the map does not track.
        if (state.bin_map[BIN_MAP_WORDS - 1] != 0 || (state.bin_map[0] & 3) != 0) {
            return fail("bin_map marks a bin that is never used", &state.bin_map[0]);
        }
        for (int i = UNSORTED_BIN; i < BIN_COUNT; ++i) {
            chunk* head = bin_at(state, i);
            chunk* previous = head;
            int steps = 0;
            for (chunk* c = head->forward; c != head; previous = c, c = c->forward) {
                if (++steps > STEP_LIMIT) {
                    return fail("bin list does not return to its head", head);
                }
                if (!check_bin_member(i, c, previous)) {
                    return false;
                }
                ++bin_total;
            }
            // For an empty bin the loop body never runs, so this is the only test of the head's
            // backward link.
            if (head->backward != previous) {
                return fail("bin head's backward link is not its tail", head);
            }
            // Only a clear bit over a filled bin is an error; a set bit over an empty bin is
            // accepted.
            if (i != UNSORTED_BIN && !bin_is_empty(head) && !bin_is_marked(state, i)) {
                return fail("clear bin_map bit over a non-empty bin", head);
            }
        }
        return true;
    }

    // Walks one stretch from its start to its fence pair or to the top chunk.
    bool walk_stretch(const stretch& s, bool holds_top) {
        chunk* c = chunk_at(s.start);
        // A limit of 0, as when an end address wraps at the top of the word range, turns the upper
        // bound test below off.
        const word limit = holds_top ? address_of(state.top_chunk) + size_of(state.top_chunk) : s.end;
        // Starting with false demands that the first chunk of a stretch carries PRIOR_IN_USE, as
        // nothing before it can be merged.
        bool previous_bin_free = false;
        word previous_size = 0;
        for (int steps = 0;; ++steps) {
            if (steps > STEP_LIMIT) {
                return fail("stretch does not end", c);
            }
            if (!chunk_address_aligned(address_of(c)) && size_of(c) != 4) {
                return fail("chunk misaligned", c);
            }
            const bool prior_in_use = c->size_word & PRIOR_IN_USE;
            // The two must be opposites: a free predecessor means a clear bit, so equal values are
            // a contradiction.
            if (prior_in_use == previous_bin_free) {
                return fail("PRIOR_IN_USE disagrees with the predecessor", c);
            }
            if (previous_bin_free && c->prior_size != previous_size) {
                return fail("footer of a free chunk does not match its size", c);
            }
            // The walk must stop here, before the size steps, because no chunk header follows the
            // top chunk. It is counted in neither total.
            if (c == state.top_chunk) {
                if (!holds_top) {
                    return fail("top chunk lies in a closed stretch", c);
                }
                return true;
            }
            const word size = size_of(c);
            // The first fence's size_word is at c + 4 and the second's at c + 8; the second must
            // be exactly FENCE_WORD, which is 5.
            if (size == 4) {
                chunk* second = chunk_plus(c, 4);
                if (second->size_word != FENCE_WORD) {
                    return fail("fence chunk without its pair", c);
                }
                if (holds_top) {
                    return fail("fence chunks before the top chunk", c);
                }
                return true;
            }
            // Rejecting size 0 also guarantees that the walk moves forward. Size 8, below
            // MIN_CHUNK_SIZE, gets through here with 8-byte alignment and is judged further down.
            if (size < 8 || size % CHUNK_ALIGNMENT != 0) {
                return fail("chunk has a bad size", c);
            }
            chunk* next = chunk_plus(c, size);
            // The first comparison catches a size so large that the address wraps.
            if (address_of(next) <= address_of(c) || (limit != 0 && address_of(next) > limit)) {
                return fail("chunk runs past the end of its stretch", c);
            }
            if (size == 8 && size_of(next) != 4) {
                return fail("8-byte chunk that is not a remnant before fences", c);
            }
            // If the top chunk's PRIOR_IN_USE is clear, bin_free stays false here and the next
            // round reports the disagreement.
            const bool bin_free = (next->size_word & PRIOR_IN_USE) == 0 && next != state.top_chunk;
            // push_fast leaves the successor's PRIOR_IN_USE set, so a fast chunk looks in use to
            // its neighbours and only the tag reveals it.
            if (c->size_word & FAST_TAG) {
                ++fast_in_stretches;
                if (bin_free) {
                    return fail("fast chunk whose successor says it is free", c);
                }
            }
            if (bin_free) {
                if (previous_bin_free) {
                    return fail("two free chunks adjacent", c);
                }
                ++bin_free_in_stretches;
            }
            previous_bin_free = bin_free;
            previous_size = size;
            c = next;
        }
    }

    bool check_stretches() {
        const stretch_log& log = the_stretches;
        if (log.count == 0) {
            return true;
        }
        for (int i = 0; i < log.count; ++i) {
            if (!walk_stretch(log.entries[i], stretch_holds_top(log, i, state))) {
                return false;
            }
        }
        // An overflowed log does not cover every stretch, so the totals could differ on a sound
        // heap. The logged stretches have still been walked.
        if (log.overflowed) {
            return true;
        }
        if (bin_free_in_stretches != bin_total) {
            return fail("free chunks in the break space and in the bins differ in number", state.top_chunk);
        }
        if (fast_in_stretches != fast_total) {
            return fail("fast chunks in the break space and on the lists differ in number", state.top_chunk);
        }
        return true;
    }

    bool check_top() {
        chunk* top = state.top_chunk;
        // Until the heap first grows, the top is the pseudo-chunk that init_heap_state set, and
        // its size_word lies in the unused pair of bin 0.
        if (top == unsorted_bin(state)) {
            return size_of(top) == 0 || fail("top sentinel has a size", top);
        }
        if ((top->size_word & PRIOR_IN_USE) == 0) {
            return fail("top chunk without PRIOR_IN_USE", top);
        }
        // The top chunk ends on the break or a mapping's end, so on an
        // alignment unit; with 16-byte alignment its size is 8 more than a unit.
        const word top_end = address_of(top) + size_of(top);
        if (!chunk_address_aligned(address_of(top)) || top_end % CHUNK_ALIGNMENT != 0 ||
            size_of(top) < MIN_CHUNK_SIZE) {
            return fail("top chunk misaligned or too small", top);
        }
        return true;
    }

    bool check_live(const void* const* live, int live_count, bool complete) {
        std::int32_t mapped = 0;
        word mapped_sum = 0;
        for (int i = 0; i < live_count; ++i) {
            chunk* c = chunk_of(const_cast<void*>(live[i]));
            const word size = size_of(c);
            // While the tags are on, this bit means either a mapping or a fast list. Size tells
            // them apart: up to 8 * 11 = 88 bytes is taken as a fast chunk. The check therefore
            // has to run before untag_fast_lists.
            if (c->size_word & IS_MAPPED) {
                if (size <= 8 * (FAST_LIST_COUNT + 1)) {
                    return fail("live block is on a fast list", c);
                }
                // prior_size reaches back to the mapping's start, so the two
                // together span whole pages.
                if ((c->size_word & PRIOR_IN_USE) || (size + c->prior_size) % state.page_size != 0) {
                    return fail("mapped chunk with a bad header", c);
                }
                ++mapped;
                // Adds up the same amount that release_mapped takes off mapped_bytes, the chunk
                // plus its offset into the mapping.
                mapped_sum += size + c->prior_size;
                continue;
            }
            if (c == state.top_chunk) {
                return fail("live block is the top chunk", c);
            }
            if ((chunk_plus(c, size)->size_word & PRIOR_IN_USE) == 0) {
                return fail("live block's successor says it is free", c);
            }
        }
        // With a partial list the sums may fall short, so they are compared only when the caller
        // vouches for the whole set.
        if (complete && (mapped != state.map_count || mapped_sum != state.mapped_bytes)) {
            return fail("mapped chunks do not match map_count and mapped_bytes", state.mapped_bytes);
        }
        return true;
    }

    bool check_statistics() {
        if (state.map_count < 0 || state.map_count > state.map_count_peak ||
            state.mapped_bytes > state.mapped_bytes_peak || state.break_bytes > state.break_bytes_peak) {
            return fail("statistics exceed their peaks", &state.map_count);
        }
        return true;
    }

    bool check_regions() {
        const word P = break_page_size;
        const word R = break_region_size;
        int steps = 0;
        for (const break_region* r = newest_region; r != nullptr; r = r->older) {
            if (++steps > STEP_LIMIT) {
                return fail("break records loop", r);
            }
            const word base = r->reserve_top - r->reserve_size;
            // Space in a record is used from the base up, so the used part lies within the
            // committed part and that within the reservation.
            if (!(base <= r->used_top && r->used_top <= r->commit_top && r->commit_top <= r->reserve_top)) {
                return fail("break record out of order", r);
            }
            // The oldest record is an empty end marker with all its tops at 0; the order test
            // above then forces its reserve_size to 0 as well.
            if (r->older == nullptr) {
                if (r->reserve_top != 0 || r->commit_top != 0 || r->used_top != 0) {
                    return fail("bottom break record holds space", r);
                }
                continue;
            }
            // used_top is not tested, as it may stand at any byte.
            if (base % R != 0 || r->reserve_size % R != 0 || r->commit_top % P != 0) {
                return fail("break record not on page or region boundaries", r);
            }
        }
        return true;
    }
};

}  // namespace

heap_check_result check_heap(const void* const* live, int live_count, bool live_is_complete) {
    walker w{the_heap};
    // The break records can be checked on any heap. A fast_limit of 0 means init_heap_state has
    // not run and the bin heads are still null, so the walk ends here with the result so far.
    if (!w.check_regions() || the_heap.fast_limit == 0) {
        return w.result;
    }
    if (w.tag_fast_lists()) {
        (void)(w.check_bins() && w.check_top() && w.check_stretches() && w.check_statistics() &&
               w.check_live(live, live_count, live_is_complete));
    }
    // Runs after a failure too. A tag left on a 72-byte chunk would make consolidate_fast_chunks,
    // which strips only PRIOR_IN_USE, pass on a size of 74.
    w.untag_fast_lists();
    return w.result;
}

}  // namespace vellum
