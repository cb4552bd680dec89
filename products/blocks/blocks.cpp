// The plain block operations: each one locked call into the heap.
#include "products/blocks/blocks.h"

#include <cerrno>
#include <cstring>

#include "entry/heap_lock.h"
#include "heap/heap.h"
#include "platform/platform.h"
#include "products/statistics/call_books.h"

namespace vellum::preload {

namespace {

// One body for every way of asking for a block, the kind fixed at compile
// time so that malloc's path is what it was before the kinds were counted.
template <statistics::call_kind Kind>
[[gnu::always_inline]] inline void* allocate_counted(word request) {
    platform::lock_enter(heap_lock);
    statistics::note_call(Kind);
    void* result = heap_allocate(request);
    statistics::note_block_handed_out(result);
    platform::lock_leave(heap_lock);
    return result;
}

}  // namespace

void* allocate(word request) { return allocate_counted<statistics::CALL_ALLOCATE>(request); }

void* allocate_for_move(word request) { return allocate_counted<statistics::CALL_MOVE>(request); }

void release(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    platform::lock_enter(heap_lock);
    statistics::note_call(statistics::CALL_RELEASE);
    statistics::note_block_taken_back(pointer);
    heap_release(pointer);
    platform::lock_leave(heap_lock);
}

void* allocate_zeroed(word count, word size) {
    word total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        platform::set_errno(ENOMEM);
        return nullptr;
    }
    void* result = allocate_counted<statistics::CALL_ZEROED>(total);
    // A mapped chunk is always a fresh mapping, which the system hands out zeroed.
    if (result != nullptr && (chunk_of(result)->size_word & IS_MAPPED) == 0) {
        std::memset(result, 0, total);
    }
    return result;
}

word usable_size(const void* pointer) {
    if (pointer == nullptr) {
        return 0;
    }
    // Only the PRIOR_IN_USE bit of a live block's size_word changes under
    // other threads (when its predecessor is released), never its size.
    const word size_word =
        __atomic_load_n(&chunk_of(const_cast<void*>(pointer))->size_word, __ATOMIC_RELAXED);
    const word size = size_word & ~SIZE_FLAGS;
    return size - ((size_word & IS_MAPPED) ? MAPPED_CHUNK_OVERHEAD : BREAK_CHUNK_OVERHEAD);
}

}  // namespace vellum::preload
