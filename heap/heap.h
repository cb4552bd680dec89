// The heap's operations. All of them run with heap_lock held.
#pragma once

#include "heap/heap_state.h"

namespace vellum {

// The searches behind heap_allocate and heap_release once their common
// cases (a fast-list pop, a fast-list push, null) do not apply.
void* allocate_beyond_fast_lists(heap_state& state, word request);
void release_beyond_fast_lists(heap_state& state, chunk* q, word size);

// A user pointer to a block of at least request bytes, or null with errno
// set to ENOMEM. The exact fast list is tried inline; requests from
// REQUEST_LIMIT on never get that far, since fast_limit is far below it.
inline void* heap_allocate(word request) {
    heap_state& state = the_heap;
    if (state.fast_limit & ANY_FREED) {
        const word nb = chunk_size_for(request);
        if (nb <= state.fast_limit && request < REQUEST_LIMIT) {
            chunk** list = &state.fast_bins[fast_list_index(nb)];
            if (*list != nullptr) {
                return user_pointer(pop_fast(list));
            }
        }
    }
    return allocate_beyond_fast_lists(state, request);
}

// Gives a block back; null is ignored. Fast-eligible chunks are pushed
// inline, without coalescing.
inline void heap_release(void* pointer) {
    heap_state& state = the_heap;
    if (pointer == nullptr) {
        return;
    }
    chunk* q = chunk_of(pointer);
    const word size = size_of(q);
    if (size <= state.fast_limit) {
        state.fast_limit |= ANY_FREED | FAST_PENDING;
        push_fast(&state.fast_bins[fast_list_index(size)], q);
        return;
    }
    release_beyond_fast_lists(state, q, size);
}

// Drains the fast lists into the unsorted bin or the top chunk; on a heap that
// is not initialised yet it initialises it instead.
void consolidate_fast_chunks(heap_state& state);

// Obtains memory for a chunk of nb bytes when no list, bin or the top chunk
// can serve it.
void* grow_heap(word nb, heap_state& state);

// Moves the break down, keeping more than pad + MIN_CHUNK_SIZE bytes in the
// top chunk. Returns 1 when the top chunk shrank.
int trim_heap(word pad, heap_state& state);

}  // namespace vellum
