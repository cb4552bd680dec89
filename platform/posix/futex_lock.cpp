// The heap lock's out-of-line paths elsewhere than Windows, in one file that
// every build of the lock links: the futex word's backing off, sleeping and
// waking, and the bias's slow paths with membarrier's private expedited
// command as the process-wide barrier.
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/lock.h"
#include "platform/posix/errno_keeper.h"

namespace vellum::platform {

// A wait that finds the word changed, or is interrupted, fails with an errno
// that a successful call of the heap must not leave behind.
void futex_wait(std::uint32_t* word, std::uint32_t expected) {
    const errno_keeper keep;
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake_one(std::uint32_t* word) {
    const errno_keeper keep;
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

bool take_while_backing_off(std::uint32_t& word) {
    int pauses = 1;
    for (int spent = 0; spent < SPIN_BUDGET; spent += pauses) {
        std::uint32_t expected = LOCK_FREE;
        if (__atomic_load_n(&word, __ATOMIC_RELAXED) == LOCK_FREE &&
            __atomic_compare_exchange_n(&word, &expected, LOCK_HELD, false, __ATOMIC_ACQUIRE,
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
void futex_enter_contended(std::uint32_t& word) {
    if (take_while_backing_off(word)) {
        return;
    }
    while (__atomic_exchange_n(&word, LOCK_HELD_WITH_SLEEPERS, __ATOMIC_ACQUIRE) != LOCK_FREE) {
        futex_wait(&word, LOCK_HELD_WITH_SLEEPERS);
    }
}

}  // namespace vellum::platform

namespace vellum::platform {

namespace {

// A refused command (an old kernel, a registration not inherited) is answered
// by the return value alone.
long membarrier(int command) {
    const errno_keeper keep;
    return syscall(SYS_membarrier, command, 0, 0);
}

std::uint32_t current_process() { return static_cast<std::uint32_t>(syscall(SYS_getpid)); }

void fallback_enter(lock& l) { futex_enter(l.word); }

// Registration is inherited by a forked child; should the expedited command
// ever be refused, the global one orders every thread too, only slower.
void process_barrier(lock& /*l*/) {
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
        membarrier(MEMBARRIER_CMD_GLOBAL);
    }
}

// A thread cannot die inside the lock and leave the process running: only in
// a forked child is the owner, a thread of the parent, gone.
bool owner_gone(const lock& l, std::uint32_t /*owner*/) { return l.owner_pid != current_process(); }

void note_grant(lock& l) { l.owner_pid = current_process(); }

void cpu_pause() { spin_pause(); }

void yield_processor() { sched_yield(); }

}  // namespace

}  // namespace vellum::platform

#include "platform/biased_slow_path.h"

namespace vellum::platform {

void lock_create(lock& l, bias_policy policy) {
    l = lock{};
    if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0) {
        start_biasing(l, policy);
    }
}

}  // namespace vellum::platform
