// The heap lock elsewhere than Windows: biased to one thread at a time over
// the futex word, which stays the lock of every other thread and of the
// owner once a revoker has asked for the bias back. An all-zero lock (never
// created) is a free futex word that never biases.
#pragma once

#include <cstdint>

#include "platform/lock/bias/bias.h"
#include "platform/lock/crowd/crowd.h"
#include "platform/lock/posix/futex_lock.h"

namespace vellum::platform {

struct lock {
    std::uint32_t word;  // the futex word
    bias_books books;
    std::uint32_t owner_pid;  // the process the owner was granted the bias in
    bias_state bias;
    crowd_state crowd;
};

// Whether a thread sleeps on the fallback word or in the queue: it wants the
// lock.
inline bool fallback_has_sleepers(const lock& l) {
    return __atomic_load_n(&l.word, __ATOMIC_RELAXED) == LOCK_HELD_WITH_SLEEPERS ||
           crowd_has_sleepers(l.crowd);
}
inline bool fallback_has_waiter(const lock& l) { return fallback_has_sleepers(l); }

// The thread pointer: never 0, distinct for every living thread, and one
// load with no call. A new thread may get an exited one's pointer, and with
// it the bias; the old one left with its inside mark clear.
inline std::uint32_t current_thread() {
    std::uint32_t self;
#if defined(__i386__)
    __asm__("movl %%gs:0, %0" : "=r"(self));
#else
    self = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer()));
#endif
    return self;
}

inline bool fallback_is_held(const lock& l) {
    return __atomic_load_n(&l.word, __ATOMIC_ACQUIRE) != LOCK_FREE;
}

// The slice owner's try while others are queued, counting its call. Out of
// line, so that the uncrowded way in, inlined into every call, keeps its
// registers.
__attribute__((noinline)) bool fallback_try_as_slice_owner(lock& l, std::uint32_t me);

// While others are queued only the slice owner tries; everyone else goes the
// slow way, to the queue.
inline bool fallback_try_enter(lock& l, std::uint32_t me) {
    if (__builtin_expect(__atomic_load_n(&l.crowd.crowded, __ATOMIC_RELAXED) == 0, 1)) {
        return futex_try_enter(l.word);
    }
    return fallback_try_as_slice_owner(l, me);
}
inline void fallback_leave(lock& l) { futex_leave(l.word); }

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

// In a forked child, by the thread that forked while holding the lock: the
// other threads that waited for it were the parent's.
void lock_forget_other_threads(lock& l);

// Biases only if the process-wide barrier is registered.
void lock_create(lock& l, bias_policy policy = DEFAULT_BIAS_POLICY);

// The futex word needs no teardown, and leaving the lock as it is keeps a
// thread that still holds it at process exit (an atexit handler, a late
// free) from being joined by another.
inline void lock_delete(lock& /*l*/) {}

}  // namespace vellum::platform

#include "platform/lock/bias/biased_fast_path.h"
