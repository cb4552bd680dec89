// Resizing a block: in place when its chunk already holds the new size,
// otherwise a new block, a copy and the release of the old one.
#include <cstring>

#include "entry/heap_lock.h"
#include "heap/heap.h"
#include "tools/preload/blocks.h"
#include "tools/preload/chunk_surgery.h"

namespace vellum::preload {

namespace {

// A mapped chunk cannot give its tail back, so a resize that would leave
// more than half of it unused moves the block instead of keeping the mapping.
bool mapping_worth_keeping(word nb, word size) { return nb > size / 2; }

// With heap_lock held.
bool fit_chunk(chunk* c, word request) {
    const word nb = chunk_size_for(request);
    const word size = size_of(c);
    if (c->size_word & IS_MAPPED) {
        return usable_size(user_pointer(c)) >= request && mapping_worth_keeping(nb, size);
    }
    if (size < nb) {
        return false;
    }
    give_back_tail(c, nb);
    return true;
}

}  // namespace

bool resize_in_place(void* pointer, word request) {
    if (request >= REQUEST_LIMIT) {
        return false;
    }
    platform::lock_enter(heap_lock);
    const bool fits = fit_chunk(chunk_of(pointer), request);
    platform::lock_leave(heap_lock);
    return fits;
}

void* copy_to_new_block(void* pointer, word request) {
    void* fresh = allocate(request);
    if (fresh == nullptr) {
        return nullptr;
    }
    // The old block belongs to the caller, so it is copied without the lock.
    const word old_usable = usable_size(pointer);
    std::memcpy(fresh, pointer, old_usable < request ? old_usable : request);
    return fresh;
}

void* resize(void* pointer, word request) {
    if (resize_in_place(pointer, request)) {
        return pointer;
    }
    void* fresh = copy_to_new_block(pointer, request);
    if (fresh != nullptr) {
        release(pointer);
    }
    return fresh;
}

}  // namespace vellum::preload
