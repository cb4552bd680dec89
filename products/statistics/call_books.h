// The counts a product keeps on its own calls into the heap, bumped under
// heap_lock by the call that took it: the entries of each kind, and how many
// chunk bytes the blocks it handed out hold, now and at the most. The heap
// itself keeps none of this, so its own paths pay nothing.
#pragma once

#include <cstdint>

#include "heap/heap_state.h"

namespace vellum::statistics {

// What each entry into the heap lock was for, one count per entry: their
// sum is how often the lock was taken, so counting the kinds costs no more
// than counting the entries did. A resize that has to move counts once as a
// resize, then as the allocation and the release that move it.
enum call_kind : int {
    CALL_ALLOCATE = 0,  // a plain new block
    CALL_ZEROED,        // a new block to be cleared
    CALL_ALIGNED,       // a new block with a stricter alignment than the chunks'
    CALL_MOVE,          // the new block of a resize that could not stay in place
    CALL_RELEASE,
    CALL_RESIZE,  // a resize tried in place
    CALL_OTHER,   // statistics, heap queries and the like
    CALL_KIND_COUNT
};

struct call_books {
    std::uint64_t calls[CALL_KIND_COUNT];
    word in_use;
    word in_use_peak;
};

// Zero at load, like the heap state.
extern call_books the_call_books;

// The bytes a live block takes from the heap: its chunk in the break space,
// or the whole mapping of a chunk with a mapping of its own.
inline word block_bytes(const void* block) {
    const chunk* c = chunk_of(const_cast<void*>(block));
    return (c->size_word & IS_MAPPED) ? size_of(c) + c->prior_size : size_of(c);
}

// With heap_lock held, once per entry.
inline void note_call(call_kind kind) { the_call_books.calls[kind] += 1; }

inline std::uint64_t acquisitions(const call_books& b) {
    std::uint64_t sum = 0;
    for (std::uint64_t count : b.calls) {
        sum += count;
    }
    return sum;
}

// Every new block, whatever way it was asked for.
inline std::uint64_t allocations(const call_books& b) {
    return b.calls[CALL_ALLOCATE] + b.calls[CALL_ZEROED] + b.calls[CALL_ALIGNED] + b.calls[CALL_MOVE];
}

// A block the caller now holds; null is ignored.
inline void note_block_handed_out(const void* block) {
    if (block == nullptr) {
        return;
    }
    call_books& b = the_call_books;
    b.in_use += block_bytes(block);
    note_peak(b.in_use, b.in_use_peak);
}

// A block about to go back to the heap; null is ignored.
inline void note_block_taken_back(const void* block) {
    if (block != nullptr) {
        the_call_books.in_use -= block_bytes(block);
    }
}

}  // namespace vellum::statistics
