// The slow paths of the futex lock: backing off, sleeping and waking.
#include "platform/posix/futex_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vellum::platform {

void futex_wait(std::uint32_t* word, std::uint32_t expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake_one(std::uint32_t* word) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

namespace {

// A waiter looks at the word ever less often, so that the holder keeps the
// lock's cache line and can take the lock again for its next call: under
// contention, batches of calls on one core beat handing every call across.
// After about SPIN_BUDGET pauses (a few hundred microseconds) it sleeps.
constexpr int MAX_BACKOFF = 1024;
constexpr int SPIN_BUDGET = 16384;

inline void spin_pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

bool take_while_backing_off(lock& l) {
    int pauses = 1;
    for (int spent = 0; spent < SPIN_BUDGET; spent += pauses) {
        std::uint32_t expected = LOCK_FREE;
        if (__atomic_load_n(&l.word, __ATOMIC_RELAXED) == LOCK_FREE &&
            __atomic_compare_exchange_n(&l.word, &expected, LOCK_HELD, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            return true;
        }
        for (int k = 0; k < pauses; ++k) {
            spin_pause();
        }
        if (pauses < MAX_BACKOFF) {
            pauses *= 2;
        }
    }
    return false;
}

}  // namespace

// A sleeper marks the word before it sleeps, so the holder's leave knows to
// wake someone; a thread that finds the lock free while marking owns it.
void lock_enter_contended(lock& l) {
    if (take_while_backing_off(l)) {
        return;
    }
    while (__atomic_exchange_n(&l.word, LOCK_HELD_WITH_SLEEPERS, __ATOMIC_ACQUIRE) != LOCK_FREE) {
        futex_wait(&l.word, LOCK_HELD_WITH_SLEEPERS);
    }
}

}  // namespace vellum::platform
