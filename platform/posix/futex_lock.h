// A three-state futex lock: 0 free, 1 held, 2 held with waiters. The
// uncontended enter is one compare-exchange and the uncontended leave one
// exchange; the kernel is entered only when a thread has to wait.
#pragma once

#include <cstdint>

namespace vellum::platform {

struct lock {
    std::uint32_t word;
};

void futex_wait(std::uint32_t* word, std::uint32_t expected);
void futex_wake_one(std::uint32_t* word);

inline void lock_create(lock& l) { __atomic_store_n(&l.word, 0u, __ATOMIC_RELEASE); }

inline void lock_delete(lock& l) { __atomic_store_n(&l.word, 0u, __ATOMIC_RELEASE); }

void lock_enter_contended(lock& l);

inline void lock_enter(lock& l) {
    std::uint32_t expected = 0;
    if (__builtin_expect(
            __atomic_compare_exchange_n(&l.word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED),
            1)) {
        return;
    }
    lock_enter_contended(l);
}

inline void lock_leave(lock& l) {
    if (__builtin_expect(__atomic_exchange_n(&l.word, 0u, __ATOMIC_RELEASE) == 2u, 0)) {
        futex_wake_one(&l.word);
    }
}

}  // namespace vellum::platform
