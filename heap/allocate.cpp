// heap_allocate: the search for a chunk, in a fixed order: the exact fast
// list, the exact small bin, the unsorted bin (sorted on the way), the best
// fit in the request's large bin, the next marked bin, and the top chunk.
#include <cerrno>

#include "heap/heap.h"
#include "platform/platform.h"

namespace vellum {

namespace {

// Hands out a free chunk whole: the successor learns it is in use.
inline void* take_whole(chunk* victim, word size) {
    chunk_plus(victim, size)->size_word |= PRIOR_IN_USE;
    return user_pointer(victim);
}

// Splits nb bytes off a free chunk of the given size; the remainder becomes
// the unsorted bin's only member.
inline chunk* split_chunk(heap_state& state, chunk* victim, word size, word nb) {
    const word rest = size - nb;
    chunk* remainder = chunk_plus(victim, nb);
    make_only_member(unsorted_bin(state), remainder);
    victim->size_word = nb | PRIOR_IN_USE;
    remainder->size_word = rest | PRIOR_IN_USE;
    chunk_plus(remainder, rest)->prior_size = rest;
    return remainder;
}

// Places a chunk taken from the unsorted bin into its small or large bin. A
// large bin stays sorted largest first; an equal size goes in front of the
// first member of that size, except at the tail, where it becomes the tail.
void place_in_bin(heap_state& state, chunk* victim, word size) {
    int i;
    chunk* before;
    chunk* after;
    if (size < SMALL_LIMIT) {
        i = small_bin_index(size);
        before = bin_at(state, i);
        after = before->forward;
    } else {
        i = large_bin_index(size);
        chunk* head = bin_at(state, i);
        after = head->forward;
        if (after == head) {
            before = head;
        } else if (size < head->backward->size_word) {
            before = head->backward;
            after = head;
        } else {
            while ((size | PRIOR_IN_USE) < after->size_word) {
                after = after->forward;
            }
            before = after->backward;
        }
    }
    mark_bin(state, i);
    insert_between(victim, before, after);
}

// Serves nb from the smallest chunk of large bin idx that is big enough.
void* best_fit_in_bin(heap_state& state, int idx, word nb) {
    chunk* head = bin_at(state, idx);
    for (chunk* c = head->backward; c != head; c = c->backward) {
        const word size = size_of(c);
        if (size >= nb) {
            unlink_chunk(c);
            if (size - nb < MIN_CHUNK_SIZE) {
                return take_whole(c, size);
            }
            split_chunk(state, c, size, nb);
            return user_pointer(c);
        }
    }
    return nullptr;
}

// Finds the first marked, non-empty bin above idx and serves nb from its
// tail; stale marks met on the way are cleared. Null when none is left.
void* scan_bin_map(heap_state& state, int idx, word nb, bool small) {
    int bin = idx + 1;
    int block = bin / 32;
    word bit = word{1} << (bin % 32);
    word map = state.bin_map[block];
    for (;;) {
        if (bit > map || bit == 0) {
            do {
                if (++block >= BIN_MAP_WORDS - 1) {
                    return nullptr;
                }
                map = state.bin_map[block];
            } while (map == 0);
            bin = block * 32;
            bit = 1;
        }
        while ((bit & map) == 0) {
            ++bin;
            bit <<= 1;
        }
        chunk* head = bin_at(state, bin);
        if (bin_is_empty(head)) {
            map &= ~bit;
            state.bin_map[block] = map;
            ++bin;
            bit <<= 1;
            continue;
        }
        chunk* victim = remove_tail(head);
        const word size = size_of(victim);
        if (size - nb < MIN_CHUNK_SIZE) {
            return take_whole(victim, size);
        }
        chunk* remainder = split_chunk(state, victim, size, nb);
        if (small) {
            state.split_remainder = remainder;
        }
        return user_pointer(victim);
    }
}

// Carves nb from the top chunk, which must keep MIN_CHUNK_SIZE bytes;
// otherwise the heap grows.
inline void* carve_from_top(heap_state& state, word nb) {
    chunk* top = state.top_chunk;
    const word size = size_of(top);
    if (size >= nb + MIN_CHUNK_SIZE) {
        chunk* rest = chunk_plus(top, nb);
        state.top_chunk = rest;
        top->size_word = nb | PRIOR_IN_USE;
        rest->size_word = (size - nb) | PRIOR_IN_USE;
        return user_pointer(top);
    }
    return grow_heap(nb, state);
}

}  // namespace

// Steps after the fast list: refusal, the first allocations, the exact small
// bin, the unsorted pass, best fit, the bin-map scan and the top chunk.
void* allocate_beyond_fast_lists(heap_state& state, word request) {
    if (request >= REQUEST_LIMIT) {
        platform::set_errno(ENOMEM);
        return nullptr;
    }
    const word nb = chunk_size_for(request);

    if ((state.fast_limit & ANY_FREED) == 0) {
        if (state.fast_limit == 0) {
            consolidate_fast_chunks(state);
        }
        return carve_from_top(state, nb);
    }

    const bool small = nb < SMALL_LIMIT;
    int idx;
    if (small) {
        idx = small_bin_index(nb);
        chunk* head = bin_at(state, idx);
        if (!bin_is_empty(head)) {
            chunk* victim = remove_tail(head);
            return take_whole(victim, nb);
        }
    } else {
        idx = large_bin_index(nb);
        if (state.fast_limit & FAST_PENDING) {
            consolidate_fast_chunks(state);
        }
    }

    chunk* unsorted = unsorted_bin(state);
    while (!bin_is_empty(unsorted)) {
        chunk* victim = unsorted->backward;
        const word size = size_of(victim);
        if (small && victim->backward == unsorted && victim == state.split_remainder &&
            size > nb + MIN_CHUNK_SIZE) {
            state.split_remainder = split_chunk(state, victim, size, nb);
            return user_pointer(victim);
        }
        remove_tail(unsorted);
        if (size == nb) {
            return take_whole(victim, size);
        }
        place_in_bin(state, victim, size);
    }

    if (!small) {
        if (void* p = best_fit_in_bin(state, idx, nb)) {
            return p;
        }
    }
    if (void* p = scan_bin_map(state, idx, nb, small)) {
        return p;
    }
    return carve_from_top(state, nb);
}

}  // namespace vellum
