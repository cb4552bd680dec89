// The locked entry points of the heap and the self-registration pair.
#include "entry/heap_lock.h"
#include "heap/heap.h"
#include "include/VellumNew.h"

#if defined(VELLUM_VALGRIND)
#include "entry/valgrind_marks.h"
#endif

namespace vellum {

// On a cache line of its own: threads waiting for the lock read its word, and
// must not take the heap state's line away from the holder while they do.
alignas(64) platform::lock heap_lock;

void module_attach() {
    platform::lock_create(heap_lock);
#if defined(VELLUM_VALGRIND)
    describe_heap_lock();
#endif
}

void module_detach() { platform::lock_delete(heap_lock); }

#if !defined(_WIN32)
// Elsewhere than Windows the loader's constructor and destructor hooks stand
// in for DllMain's process attach and detach.
__attribute__((constructor)) static void attach_at_load() { module_attach(); }
__attribute__((destructor)) static void detach_at_unload() { module_detach(); }
#endif

}  // namespace vellum

#if defined(VELLUM_VALGRIND)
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
