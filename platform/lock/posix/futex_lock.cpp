// The heap lock's out-of-line paths elsewhere than Windows, in one file that
// every build of the lock links: the futex word's backing off, sleeping and
// waking, the queue of the contended path over futex words, and the bias's
// slow paths with membarrier's private expedited command as the process-wide
// barrier.
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/lock/backoff.h"
#include "platform/lock/lock.h"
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
// lock's cache line; after about one handover of the lock it sleeps.
bool take_while_backing_off(std::uint32_t& word, bool spin) {
    if (!spin) {
        return futex_try_enter(word);
    }
    return spin_with_backoff(
        [&word] { return __atomic_load_n(&word, __ATOMIC_RELAXED) == LOCK_FREE && futex_try_enter(word); });
}

}  // namespace

// A sleeper marks the word before it sleeps, so the holder's leave knows to
// wake someone; a thread that finds the lock free while marking owns it.
void futex_enter_contended(std::uint32_t& word, bool spin) {
    if (take_while_backing_off(word, spin)) {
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

bool fallback_try_raw(lock& l) { return futex_try_enter(l.word); }

// Spinning while the one processor is the holder's own only delays it.
bool fallback_acquire(lock& l) {
    futex_enter_contended(l.word, l.crowd.processors > 1);
    return true;
}

void park_wait(std::uint32_t* word, std::uint32_t expected, std::uint32_t timeout_us) {
    const errno_keeper keep;
    timespec timeout{static_cast<time_t>(timeout_us / 1000000),
                     static_cast<long>(timeout_us % 1000000) * 1000};
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void park_wake_all(std::uint32_t* word) {
    const errno_keeper keep;
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

std::uint64_t now_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

bool process_exiting() { return false; }

// A thread asleep in the queue cannot end while the process goes on; a forked
// child forgets the parent's sleepers instead.
bool thread_gone(std::uint32_t /*thread*/) { return false; }

std::uint32_t process_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<std::uint32_t>(CPU_COUNT(&set));
}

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

void cpu_pause() { pause_once(); }

void yield_processor() { sched_yield(); }

}  // namespace

}  // namespace vellum::platform

#include "platform/lock/crowd/crowd_path.h"

// Over the queue's way of waiting for the fallback, defined just above.
#include "platform/lock/bias/biased_slow_path.h"

namespace vellum::platform {

void lock_create(lock& l, bias_policy policy) {
    l = lock{};
    l.crowd.processors = process_processors();
    l.crowd.parking = 1;
    if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0) {
        start_biasing(l, policy);
    }
}

void lock_forget_other_threads(lock& l) {
    crowd_forget_threads(l.crowd);
    __atomic_store_n(&l.word, LOCK_HELD, __ATOMIC_RELAXED);
}

}  // namespace vellum::platform
