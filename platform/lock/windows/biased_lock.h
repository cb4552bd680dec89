// The heap lock on Windows: biased to one thread at a time over a critical
// section (created without a spin count), which stays the lock of every other
// thread and of the owner once a revoker has asked for the bias back.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/lock/bias/bias.h"
#include "platform/lock/crowd/crowd.h"

namespace vellum::platform {

struct lock {
    CRITICAL_SECTION section;
    bias_books books;
    bool page_barrier;  // under Wine: see process_barrier.cpp
    bias_state bias;
    crowd_state crowd;
};

// Only the queue shows sleepers on Windows: the section's counts are encoded
// differently from one version to the next.
inline bool fallback_has_sleepers(const lock& l) { return crowd_has_sleepers(l.crowd); }

// For tests under Wine, whose sections count their waiters in LockCount.
inline bool fallback_has_waiter(const lock& l) {
    return __atomic_load_n(&l.section.LockCount, __ATOMIC_ACQUIRE) > 0 || crowd_has_sleepers(l.crowd);
}

// The thread id from the thread's own block: one load, no call, no TLS.
// Ids are reused, so a new thread may inherit an exited owner's bias; the
// old one left with its inside mark clear.
inline std::uint32_t current_thread() {
    std::uint32_t id;
    __asm__("movl %%fs:0x24, %0" : "=r"(id));
    return id;
}

inline bool fallback_is_held(const lock& l) {
    // The section names its owning thread while it is held.
    return __atomic_load_n(&l.section.OwningThread, __ATOMIC_ACQUIRE) != nullptr;
}

// The slice owner's try while others are queued, counting its call. Out of
// line, so that the uncrowded way in, inlined into every call, keeps its
// registers.
__attribute__((noinline)) bool fallback_try_as_slice_owner(lock& l, std::uint32_t me);

// While others are queued only the slice owner tries; everyone else goes the
// slow way, to the queue.
inline bool fallback_try_enter(lock& l, std::uint32_t me) {
    if (__builtin_expect(__atomic_load_n(&l.crowd.crowded, __ATOMIC_RELAXED) == 0, 1)) {
        return TryEnterCriticalSection(&l.section) != 0;
    }
    return fallback_try_as_slice_owner(l, me);
}
inline void fallback_leave(lock& l) { LeaveCriticalSection(&l.section); }

// The slow paths: waiting for the fallback, taking the bias away from its
// owner, and granting it.
void lock_enter_slow(lock& l, std::uint32_t me);
void lock_settle_bias(lock& l, std::uint32_t me);
void lock_grant_if_free(lock& l, std::uint32_t me);
// Out of line, so that the leave they hang off, inlined into every call,
// stays short.
__attribute__((noinline)) void lock_grant_slice(lock& l, std::uint32_t me);
__attribute__((noinline)) void lock_slice_checkpoint(lock& l, std::uint32_t me);
bool crowd_enter(lock& l, std::uint32_t me);

// Biases only if the process-wide barrier can be issued, and queues waiting
// threads only where the system can wait on an address (Windows 8 and later;
// before that, they wait in the section as they always did).
void lock_create(lock& l, bias_policy policy = DEFAULT_BIAS_POLICY);
void lock_delete(lock& l);

}  // namespace vellum::platform

#include "platform/lock/bias/biased_fast_path.h"
