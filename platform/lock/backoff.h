// Spinning with doubling pauses between looks, so that a waiter leaves the
// line it watches with the thread that holds it most of the time. Used by
// every bounded spin of the heap lock.
#pragma once

namespace vellum::platform {

// About one handover of the lock, in pauses, and the most between two looks.
inline constexpr unsigned HANDOVER_SPIN_PAUSES = 2048;
inline constexpr unsigned MOST_PAUSES_PER_LOOK = 64;

inline void pause_once() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Looks until look() answers true or the budget is spent; whether it did.
template <class Look>
bool spin_with_backoff(Look look, unsigned budget = HANDOVER_SPIN_PAUSES) {
    unsigned pauses = 1;
    for (unsigned spent = 0; spent < budget; spent += pauses) {
        if (look()) {
            return true;
        }
        for (unsigned k = 0; k < pauses; ++k) {
            pause_once();
        }
        if (pauses < MOST_PAUSES_PER_LOOK) {
            pauses *= 2;
        }
    }
    return false;
}

}  // namespace vellum::platform
