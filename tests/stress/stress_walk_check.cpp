// The walk for builds that link the allocator's objects.
#include "entry/heap_lock.h"
#include "heap/heap_check.h"
#include "platform/lock/lock.h"
#include "tests/stress/stress_walk.h"

#if defined(VELLUM_VALGRIND)
#include <valgrind/helgrind.h>
#include <valgrind/memcheck.h>
// The walk reads heap words that memcheck was told a host must not touch.
#define STRESS_LOCK_TAKEN()                          \
    VALGRIND_HG_MUTEX_LOCK_POST(&vellum::heap_lock); \
    VALGRIND_DISABLE_ERROR_REPORTING
// Error reporting comes back on before the unlock, so it is silenced only while heap_lock is held.
// The announcement to Helgrind must come just before the real release, and the matching one just
// after it.
#define STRESS_LOCK_GIVING()         \
    VALGRIND_ENABLE_ERROR_REPORTING; \
    VALGRIND_HG_MUTEX_UNLOCK_PRE(&vellum::heap_lock)
#define STRESS_LOCK_GIVEN() VALGRIND_HG_MUTEX_UNLOCK_POST(&vellum::heap_lock)
#define STRESS_LOCK_TAKING() VALGRIND_HG_MUTEX_LOCK_PRE(&vellum::heap_lock, 0)
#else
// Empty versions let walk_heap keep one body for both kinds of build.
#define STRESS_LOCK_TAKEN()
#define STRESS_LOCK_GIVING()
#define STRESS_LOCK_GIVEN()
#define STRESS_LOCK_TAKING()
#endif

namespace vellum::reliability {

// The lock covers check_heap alone. Its result is copied into r, so the outcome can be built after
// the release, and no return path can leave the lock held.
walk_outcome walk_heap(const void* const* live, int live_count, bool live_is_complete) {
    STRESS_LOCK_TAKING();
    platform::lock_enter(heap_lock);
    STRESS_LOCK_TAKEN();
    const heap_check_result r = check_heap(live, live_count, live_is_complete);
    STRESS_LOCK_GIVING();
    platform::lock_leave(heap_lock);
    STRESS_LOCK_GIVEN();
    return walk_outcome{true, r.ok, r.broken, static_cast<unsigned long>(r.address)};
}

bool walk_available() { return true; }

void attach_allocator() {
#if defined(_WIN32)
    module_attach();
#endif
}

}  // namespace vellum::reliability
