// heap_release and consolidate_fast_chunks: small chunks wait on the fast
// lists uncoalesced; every other chunk, and every fast chunk when the lists
// drain, is merged with its free neighbours into the unsorted bin or the top.
#include "heap/give_back.h"
#include "heap/heap.h"
#include "vm/pages.h"

namespace vellum {

namespace {

#if defined(VELLUM_RETURNS_SPACE)
// While the fast lists drain, chunks merge in no order of address, so a
// chunk may be looked at before it reaches the top chunk it is about to
// join: space goes back only once the draining is done, from among the
// chunks the drain placed at the unsorted bin's head.
bool draining_fast_lists;
bool give_back_due;
word placed_while_draining;

void offer_to_give_back(heap_state& state, chunk* q, word size) {
    if (draining_fast_lists) {
        give_back_due = true;
    } else {
        give_back_space(state, q, size);
    }
}

#endif

// Coalesces the free chunk q of the given size with a free predecessor and a
// free successor, then puts it at the head of the unsorted bin or merges it
// into the top chunk. Returns the coalesced size.
inline word coalesce_and_place(heap_state& state, chunk* q, word size) {
    chunk* next = chunk_plus(q, size);
    const word next_size = size_of(next);
#if defined(VELLUM_RETURNS_SPACE)
    word largest = size;
#endif
    if ((q->size_word & PRIOR_IN_USE) == 0) {
        const word prior = q->prior_size;
        size += prior;
        q = chunk_minus(q, prior);
        unlink_chunk(q);
#if defined(VELLUM_RETURNS_SPACE)
        largest = prior > largest ? prior : largest;
#endif
    }
    if (next == state.top_chunk) {
        size += next_size;
        q->size_word = size | PRIOR_IN_USE;
        state.top_chunk = q;
        return size;
    }
    const bool next_in_use = chunk_plus(next, next_size)->size_word & PRIOR_IN_USE;
    next->size_word = next_size;
    if (!next_in_use) {
        unlink_chunk(next);
        size += next_size;
#if defined(VELLUM_RETURNS_SPACE)
        largest = next_size > largest ? next_size : largest;
#endif
    }
    insert_at_head(unsorted_bin(state), q);
    q->size_word = size | PRIOR_IN_USE;
    chunk_plus(q, size)->prior_size = size;
#if defined(VELLUM_RETURNS_SPACE)
    placed_while_draining += draining_fast_lists;
    if (holds_more_than_kept(state) && worth_giving_back(q, size, largest, state.page_size)) {
        offer_to_give_back(state, q, size);
    }
#endif
    return size;
}

void release_mapped(heap_state& state, chunk* q, word size) {
    const word offset = q->prior_size;
    state.map_count -= 1;
    state.mapped_bytes -= size + offset;
    unmap_pages(address_of(q) - offset, size + offset);
}

}  // namespace

// A chunk that is not fast-eligible: unmapped, or coalesced and placed, with
// the follow-up for large coalesced chunks.
void release_beyond_fast_lists(heap_state& state, chunk* q, word size) {
    if (q->size_word & IS_MAPPED) {
        release_mapped(state, q, size);
        return;
    }
    state.fast_limit |= ANY_FREED;
    const word merged = coalesce_and_place(state, q, size);
    if (merged >= CONSOLIDATE_TRIGGER) {
        if (state.fast_limit & FAST_PENDING) {
            consolidate_fast_chunks(state);
        }
        if (size_of(state.top_chunk) >= state.trim_threshold) {
            trim_heap(state.top_padding, state);
#if defined(VELLUM_RETURNS_SPACE)
            if (holds_more_than_kept(state)) {
                give_back_top_stretch(state);
            }
#endif
        }
    }
}

void consolidate_fast_chunks(heap_state& state) {
    if (state.fast_limit == 0) {
        init_heap_state(state);
        return;
    }
    state.fast_limit &= ~FAST_PENDING;
#if defined(VELLUM_RETURNS_SPACE)
    draining_fast_lists = true;
    placed_while_draining = 0;
#endif
    const int last = fast_list_index(state.fast_limit);
    for (int k = 0; k <= last; ++k) {
        chunk* q = state.fast_bins[k];
        if (q == nullptr) {
            continue;
        }
        state.fast_bins[k] = nullptr;
        while (q != nullptr) {
            chunk* following = q->forward;
            coalesce_and_place(state, q, q->size_word & ~PRIOR_IN_USE);
            q = following;
        }
    }
#if defined(VELLUM_RETURNS_SPACE)
    draining_fast_lists = false;
    if (give_back_due) {
        give_back_due = false;
        if (holds_more_than_kept(state)) {
            give_back_from_unsorted(state, placed_while_draining);
        }
    }
#endif
}

}  // namespace vellum
