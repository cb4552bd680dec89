// The owner's enter and leave, included by each platform's lock header once
// it has defined lock (with a bias_state named bias), current_thread() and
// the slow paths. The owner marks itself inside with a plain store and then
// looks for a revoker; a revoker sets its flag and then has every processor
// of the process execute a full barrier before it reads the mark, so one of
// the two always sees the other.
#pragma once

namespace vellum::platform {

inline void lock_enter(lock& l) {
    const std::uint32_t me = current_thread();
    if (__builtin_expect(__atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED) == me, 1)) {
        std::uint32_t* inside = &l.bias.inside[bias_slot(me)];
        __atomic_store_n(inside, 1u, __ATOMIC_RELAXED);
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        // The owner word again: a thread held up since its first read may
        // have lost the bias, and a revoker clears the owner before its flag.
        if (__builtin_expect(__atomic_load_n(&l.bias.revoking, __ATOMIC_ACQUIRE) == 0 &&
                                 __atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE) == me,
                             1)) {
            return;
        }
        __atomic_store_n(inside, 0u, __ATOMIC_RELEASE);
    }
    lock_enter_slow(l, me);
}

// A thread holding the fallback lock is never the owner (the bias is granted
// as it leaves), so the owner word alone tells which way the caller came in.
inline void lock_leave(lock& l) {
    const std::uint32_t me = current_thread();
    if (__builtin_expect(__atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED) == me, 1)) {
        __atomic_store_n(&l.bias.inside[bias_slot(me)], 0u, __ATOMIC_RELEASE);
        return;
    }
    lock_leave_slow(l, me);
}

// Takes the fallback lock whether or not the caller owns the bias, and
// leaves no owner: for fork, where the child must not inherit a lock that a
// thread it does not have was about to take over.
inline void lock_enter_exclusive(lock& l) { lock_enter_slow(l, current_thread()); }

// For tests: whether some thread is in the lock, and whether one waits for it.
inline bool lock_is_held(const lock& l) {
    const std::uint32_t owner = __atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE);
    const bool owner_inside =
        owner != 0 && __atomic_load_n(&l.bias.inside[bias_slot(owner)], __ATOMIC_ACQUIRE) != 0;
    return owner_inside || fallback_is_held(l);
}

inline bool lock_has_waiter(const lock& l) {
    return __atomic_load_n(&l.bias.waiting, __ATOMIC_ACQUIRE) != 0 ||
           __atomic_load_n(&l.bias.revoking, __ATOMIC_ACQUIRE) != 0;
}

inline bool lock_biased_to_caller(const lock& l) {
    return __atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE) == current_thread();
}

}  // namespace vellum::platform
