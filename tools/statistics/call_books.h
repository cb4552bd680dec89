// The counts a product keeps on its own calls into the heap, bumped under
// heap_lock by the call that took it: how often the lock was taken, the
// calls of each kind, and how many chunk bytes the blocks it handed out
// hold, now and at the most. The heap itself keeps none of this, so its own
// paths pay nothing.
#pragma once

#include <cstdint>

#include "heap/heap_state.h"

namespace vellum::statistics {

// The heap operations the products' entry points come down to. A resize
// that has to move counts once here and again as the allocation and the
// release that move it.
enum call_kind : int {
    CALL_ALLOCATE = 0,  // every new block, the zeroed and aligned ones too
    CALL_ZEROED,
    CALL_ALIGNED,
    CALL_RELEASE,
    CALL_RESIZE,  // resizes tried in place
    CALL_MOVE,    // resizes that took a copy to a new block
    CALL_KIND_COUNT
};

struct call_books {
    std::uint64_t acquisitions;
    word in_use;
    word in_use_peak;
    std::uint64_t calls[CALL_KIND_COUNT];
};

// Zero at load, like the heap state.
extern call_books the_call_books;

// The bytes a live block takes from the heap: its chunk in the break space,
// or the whole mapping of a chunk with a mapping of its own.
inline word block_bytes(const void* block) {
    const chunk* c = chunk_of(const_cast<void*>(block));
    return (c->size_word & IS_MAPPED) ? size_of(c) + c->prior_size : size_of(c);
}

inline void note_acquisition() { the_call_books.acquisitions += 1; }

// With heap_lock held.
inline void note_call(call_kind kind) { the_call_books.calls[kind] += 1; }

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
