// The locked entry points of the heap and the self-registration pair.
#include "entry/heap_lock.h"
#include "heap/heap.h"
#include "include/VellumNew.h"

namespace vellum {

// On a cache line of its own: threads waiting for the lock read its word, and
// must not take the heap state's line away from the holder while they do.
alignas(64) platform::lock heap_lock;

void module_attach() { platform::lock_create(heap_lock); }

void module_detach() { platform::lock_delete(heap_lock); }

#if !defined(_WIN32)
// Elsewhere than Windows the loader's constructor and destructor hooks stand
// in for DllMain's process attach and detach.
__attribute__((constructor)) static void attach_at_load() { module_attach(); }
__attribute__((destructor)) static void detach_at_unload() { module_detach(); }
#endif

}  // namespace vellum

#if defined(VELLUM_VALGRIND)
// A build for valgrind's tools: memcheck learns every block and the heap
// words around it that a host must not touch; helgrind learns that the heap
// lock is a mutex. The heap's own accesses to words marked off-limits are not
// reported.
#include <valgrind/helgrind.h>
#include <valgrind/memcheck.h>

namespace vellum {
namespace {

void enter_heap() {
    VALGRIND_HG_MUTEX_LOCK_PRE(&heap_lock, 0);
    platform::lock_enter(heap_lock);
    VALGRIND_HG_MUTEX_LOCK_POST(&heap_lock);
    VALGRIND_DISABLE_ERROR_REPORTING;
}

// The heap state points into the last word of blocks (a top or free chunk
// begins in its predecessor's payload); hidden from memcheck's leak search,
// a block that the host lost is reported definitely lost.
void leave_heap() {
    VALGRIND_MAKE_MEM_NOACCESS(&the_heap, sizeof the_heap);
    VALGRIND_ENABLE_ERROR_REPORTING;
    VALGRIND_HG_MUTEX_UNLOCK_PRE(&heap_lock);
    platform::lock_leave(heap_lock);
    VALGRIND_HG_MUTEX_UNLOCK_POST(&heap_lock);
}

void forbid(word from, word to) {
    if (from < to) {
        VALGRIND_MAKE_MEM_NOACCESS(chunk_at(from), to - from);
    }
}

// The request bytes become a block; the rest of the chunk's payload, its
// size word (and a mapped chunk's offset word), the successor's size word and
// the top chunk from its size word on become off-limits. A prior_size word may
// be the payload of the chunk before it, so it is left alone.
void mark_block(void* block, word request) {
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

}  // namespace
}  // namespace vellum

extern "C" void* dlmalloc(unsigned int size) {
    vellum::enter_heap();
    void* result = vellum::heap_allocate(size);
    if (result != nullptr) {
        vellum::mark_block(result, size);
    }
    vellum::leave_heap();
    return result;
}

extern "C" void dlfree(void* pointer) {
    // Outside the quiet section, so that a release of a block that is not
    // live is reported.
    if (pointer != nullptr) {
        VALGRIND_FREELIKE_BLOCK(pointer, 0);
    }
    vellum::enter_heap();
    vellum::heap_release(pointer);
    vellum::leave_heap();
}
#else
extern "C" void* dlmalloc(unsigned int size) {
    vellum::platform::lock_enter(vellum::heap_lock);
    void* result = vellum::heap_allocate(size);
    vellum::platform::lock_leave(vellum::heap_lock);
    return result;
}

extern "C" void dlfree(void* pointer) {
    vellum::platform::lock_enter(vellum::heap_lock);
    vellum::heap_release(pointer);
    vellum::platform::lock_leave(vellum::heap_lock);
}
#endif

extern "C" long VELLUMNEW_STDCALL DllRegisterServer(void) { return 0; }

extern "C" long VELLUMNEW_STDCALL DllUnregisterServer(void) { return 0; }
