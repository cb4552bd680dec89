// The fallback and contended path of the heap lock elsewhere than Windows: a
// futex word that is 0 when free, 1 when held and 2 when held with threads
// that may be asleep on it. The uncontended enter is one compare-exchange and
// the uncontended leave one exchange; the kernel is entered only to sleep and
// to wake a sleeper.
#pragma once

#include <cstdint>

namespace vellum::platform {

inline constexpr std::uint32_t LOCK_FREE = 0;
inline constexpr std::uint32_t LOCK_HELD = 1;
inline constexpr std::uint32_t LOCK_HELD_WITH_SLEEPERS = 2;

void futex_wait(std::uint32_t* word, std::uint32_t expected);
void futex_wake_one(std::uint32_t* word);
void futex_enter_contended(std::uint32_t& word, bool spin = true);

inline bool futex_try_enter(std::uint32_t& word) {
    std::uint32_t expected = LOCK_FREE;
    return __atomic_compare_exchange_n(&word, &expected, LOCK_HELD, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

inline void futex_enter(std::uint32_t& word) {
    if (__builtin_expect(!futex_try_enter(word), 0)) {
        futex_enter_contended(word);
    }
}

inline void futex_leave(std::uint32_t& word) {
    if (__builtin_expect(__atomic_exchange_n(&word, LOCK_FREE, __ATOMIC_RELEASE) == LOCK_HELD_WITH_SLEEPERS,
                         0)) {
        futex_wake_one(&word);
    }
}

}  // namespace vellum::platform
