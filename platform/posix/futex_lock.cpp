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

// Marks the lock contended (2) before sleeping, so the holder's leave knows to
// wake someone; a thread that wins the exchange while marking owns the lock.
void lock_enter_contended(lock& l) {
    while (__atomic_exchange_n(&l.word, 2u, __ATOMIC_ACQUIRE) != 0u) {
        futex_wait(&l.word, 2u);
    }
}

}  // namespace vellum::platform
