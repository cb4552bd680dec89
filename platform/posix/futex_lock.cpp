// The slow paths of the futex lock: waiting and waking through the kernel.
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

// Critical sections of the heap are short, so a waiter first spins briefly
// on the word before paying for a sleep in the kernel.
constexpr int SPIN_LIMIT = 100;

inline void spin_pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

bool try_take_while_spinning(lock& l) {
    for (int i = 0; i < SPIN_LIMIT; ++i) {
        std::uint32_t expected = 0;
        if (__atomic_load_n(&l.word, __ATOMIC_RELAXED) == 0u &&
            __atomic_compare_exchange_n(&l.word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return true;
        }
        spin_pause();
    }
    return false;
}

}  // namespace

// Marks the lock contended (2) before sleeping, so the holder's leave knows to
// wake someone; a thread that wins the exchange while marking owns the lock.
void lock_enter_contended(lock& l) {
    if (try_take_while_spinning(l)) {
        return;
    }
    while (__atomic_exchange_n(&l.word, 2u, __ATOMIC_ACQUIRE) != 0u) {
        futex_wait(&l.word, 2u);
    }
}

}  // namespace vellum::platform
