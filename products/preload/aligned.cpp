// Aligned blocks: an allocation with room to slide to an aligned address,
// whose leading and trailing spare bytes go back to the heap.
#include <cerrno>

#include "entry/heap_lock.h"
#include "heap/heap.h"
#include "platform/platform.h"
#include "products/blocks/blocks.h"
#include "products/blocks/chunk_surgery.h"
#include "products/statistics/call_books.h"

namespace vellum::preload {

namespace {

word round_up(word value, word alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The user pointer inside the block at user that is aligned and leaves at
// least MIN_CHUNK_SIZE bytes before it, so that the leading piece is a chunk.
word aligned_user_address(word user, word alignment) {
    word aligned = round_up(user, alignment);
    if (aligned != user && aligned - user < MIN_CHUNK_SIZE) {
        aligned += alignment;
    }
    return aligned;
}

}  // namespace

void* allocate_aligned(word alignment, word request) {
    if (alignment <= CHUNK_ALIGNMENT) {
        return allocate(request);
    }
    if (request >= REQUEST_LIMIT) {
        platform::set_errno(ENOMEM);
        return nullptr;
    }
    const word nb = chunk_size_for(request);
    // Room for the chunk, for sliding up to an aligned address, and for a
    // leading piece of at least MIN_CHUNK_SIZE; the sum must not wrap.
    if (nb > REQUEST_LIMIT - MIN_CHUNK_SIZE || alignment >= REQUEST_LIMIT - MIN_CHUNK_SIZE - nb) {
        platform::set_errno(ENOMEM);
        return nullptr;
    }
    const word padded = nb + alignment + MIN_CHUNK_SIZE;

    platform::lock_enter(heap_lock);
    statistics::note_call(statistics::CALL_ALIGNED);
    void* raw = heap_allocate(padded);
    if (raw == nullptr) {
        platform::lock_leave(heap_lock);
        return nullptr;
    }
    const word user = address_of(raw);
    chunk* c = chunk_of(raw);
    const word aligned = aligned_user_address(user, alignment);
    if (aligned != user) {
        c = move_chunk_start(c, aligned - user);
    }
    if ((c->size_word & IS_MAPPED) == 0) {
        give_back_tail(c, nb);
    }
    statistics::note_block_handed_out(user_pointer(c));
    platform::lock_leave(heap_lock);
    return user_pointer(c);
}

}  // namespace vellum::preload
