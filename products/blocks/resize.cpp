// Resizing a block without copying where the heap allows: a break chunk
// shrinks in place and grows over a free successor or the top chunk; a
// mapped chunk's mapping is resized by the system, which may move it without
// copying. Otherwise a new block, a copy and the release of the old one.
#include <cstring>

#include "entry/heap_lock.h"
#include "heap/heap.h"
#include "products/blocks/blocks.h"
#include "products/blocks/chunk_surgery.h"
#include "products/statistics/call_books.h"

namespace vellum::preload {

namespace {

// A mapped chunk that keeps less than half of itself in use when its mapping
// cannot shrink moves instead, so that shrinking a large block frees memory.
bool mapping_worth_keeping(word nb, word size) { return nb > size / 2; }

// With heap_lock held. The mapped chunk c, resized, or null when it must move.
chunk* fit_mapped_chunk(heap_state& state, chunk* c, word request) {
    const word nb = chunk_size_for(request);
    const bool fits = usable_size(user_pointer(c)) >= request;
    // A block shrunk well below the mapping threshold moves to the break
    // space, where it costs no page of its own.
    if (fits && nb < state.map_threshold && !mapping_worth_keeping(nb, size_of(c))) {
        return nullptr;
    }
    if (chunk* resized = remap_chunk(state, c, request)) {
        return resized;
    }
    return fits && mapping_worth_keeping(nb, size_of(c)) ? c : nullptr;
}

// With heap_lock held. The break chunk c, resized, or null when it must move.
chunk* fit_break_chunk(heap_state& state, chunk* c, word request) {
    const word nb = chunk_size_for(request);
    if (size_of(c) >= nb) {
        give_back_tail(c, nb);
        return c;
    }
    return grow_in_place(state, c, nb) ? c : nullptr;
}

}  // namespace

void* resize_without_copy(void* pointer, word request) {
    if (request >= REQUEST_LIMIT) {
        return nullptr;
    }
    platform::lock_enter(heap_lock);
    statistics::note_call(statistics::CALL_RESIZE);
    heap_state& state = the_heap;
    chunk* c = chunk_of(pointer);
    statistics::note_block_taken_back(pointer);
    chunk* resized =
        (c->size_word & IS_MAPPED) ? fit_mapped_chunk(state, c, request) : fit_break_chunk(state, c, request);
    // A block that must move stays as it was until the copy.
    statistics::note_block_handed_out(resized != nullptr ? user_pointer(resized) : pointer);
    platform::lock_leave(heap_lock);
    return resized == nullptr ? nullptr : user_pointer(resized);
}

void* copy_to_new_block(void* pointer, word request) {
    void* fresh = allocate_for_move(request);
    if (fresh == nullptr) {
        return nullptr;
    }
    // The old block belongs to the caller, so it is copied without the lock.
    const word old_usable = usable_size(pointer);
    std::memcpy(fresh, pointer, old_usable < request ? old_usable : request);
    return fresh;
}

void* resize(void* pointer, word request) {
    if (void* resized = resize_without_copy(pointer, request)) {
        return resized;
    }
    void* fresh = copy_to_new_block(pointer, request);
    if (fresh != nullptr) {
        release(pointer);
    }
    return fresh;
}

}  // namespace vellum::preload
