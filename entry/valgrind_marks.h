// Valgrind client requests for builds with VELLUM_VALGRIND: the entry points
// call these around the heap's own work.
#pragma once

#include "entry/heap_lock.h"
#include "heap/heap_state.h"

// A build for valgrind's tools: memcheck learns every block and the heap
// words around it that a host must not touch; helgrind learns that the heap
// lock is a mutex whichever way a thread takes it, and does not look at the
// lock's own words, whose plain loads and stores order the bias owner and a
// revoker through a barrier it cannot see. The heap's own accesses to words
// marked off-limits are not reported.
#include <valgrind/helgrind.h>
#include <valgrind/memcheck.h>

namespace vellum {

inline void describe_heap_lock() { VALGRIND_HG_DISABLE_CHECKING(&heap_lock, sizeof heap_lock); }

inline void enter_heap() {
    VALGRIND_HG_MUTEX_LOCK_PRE(&heap_lock, 0);
    platform::lock_enter(heap_lock);
    VALGRIND_HG_MUTEX_LOCK_POST(&heap_lock);
    VALGRIND_DISABLE_ERROR_REPORTING;
}

// The heap state points into the last word of blocks (a top or free chunk
// begins in its predecessor's payload); hidden from memcheck's leak search,
// a block that the host lost is reported definitely lost.
inline void leave_heap() {
    VALGRIND_MAKE_MEM_NOACCESS(&the_heap, sizeof the_heap);
    VALGRIND_ENABLE_ERROR_REPORTING;
    VALGRIND_HG_MUTEX_UNLOCK_PRE(&heap_lock);
    platform::lock_leave(heap_lock);
    VALGRIND_HG_MUTEX_UNLOCK_POST(&heap_lock);
}

inline void forbid(word from, word to) {
    if (from < to) {
        VALGRIND_MAKE_MEM_NOACCESS(chunk_at(from), to - from);
    }
}

// The request bytes become a block; the rest of the chunk's payload, its
// size word (and a mapped chunk's offset word), the successor's size word and
// the top chunk from its size word on become off-limits. A prior_size word may
// be the payload of the chunk before it, so it is left alone.
inline void mark_block(void* block, word request) {
    chunk* c = chunk_of(block);
    const word start = address_of(c);
    const word size = size_of(c);
    VALGRIND_MALLOCLIKE_BLOCK(block, request, 0, 0);
    if (c->size_word & IS_MAPPED) {
        forbid(start - c->prior_size, start + 8);
        forbid(address_of(block) + request, start + size);
    } else {
        forbid(start + 4, start + 8);
        forbid(address_of(block) + request, start + size + 8);
    }
    const chunk* top = the_heap.top_chunk;
    if (size_of(top) >= MIN_CHUNK_SIZE) {
        forbid(address_of(top) + 4, address_of(top) + size_of(top));
    }
}

}  // namespace vellum
