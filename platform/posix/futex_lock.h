// The heap lock elsewhere than Windows: a futex word that is 0 when free, 1
// when held and 2 when held with threads that may be asleep on it. The
// uncontended enter is one compare-exchange and the uncontended leave one
// exchange; the kernel is entered only to sleep and to wake a sleeper.
#pragma once

#include <cstdint>

namespace vellum::platform {

struct lock {
    std::uint32_t word;
};

inline constexpr std::uint32_t LOCK_FREE = 0;
inline constexpr std::uint32_t LOCK_HELD = 1;
inline constexpr std::uint32_t LOCK_HELD_WITH_SLEEPERS = 2;

void futex_wait(std::uint32_t* word, std::uint32_t expected);
void futex_wake_one(std::uint32_t* word);

inline void lock_create(lock& l) { __atomic_store_n(&l.word, LOCK_FREE, __ATOMIC_RELEASE); }

// A futex word needs no teardown, and leaving it as it is keeps a thread
// that still holds it at process exit (an atexit handler, a late free)
// from being joined by another.
inline void lock_delete(lock& /*l*/) {}

void lock_enter_contended(lock& l);

inline void lock_enter(lock& l) {
    std::uint32_t expected = LOCK_FREE;
    if (__builtin_expect(__atomic_compare_exchange_n(&l.word, &expected, LOCK_HELD, false, __ATOMIC_ACQUIRE,
                                                     __ATOMIC_RELAXED),
                         1)) {
        return;
    }
    lock_enter_contended(l);
}

inline void lock_leave(lock& l) {
    if (__builtin_expect(__atomic_exchange_n(&l.word, LOCK_FREE, __ATOMIC_RELEASE) == LOCK_HELD_WITH_SLEEPERS,
                         0)) {
        futex_wake_one(&l.word);
    }
}

}  // namespace vellum::platform
