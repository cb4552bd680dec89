// The owner's enter and leave, included by each platform's lock header once
// it has defined lock (with a bias_state named bias), current_thread() and
// the slow paths. The owner marks itself inside with a plain store and then
// reads the owner word again; a revoker marks that word and then has every
// processor of the process execute a full barrier before it reads the mark,
// so one of the two always sees the other.
#pragma once

#include "platform/lock/trace.h"

namespace vellum::platform {

inline void lock_enter_untraced(lock& l) {
    const std::uint32_t me = current_thread();
    if (__builtin_expect(__atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED) == me, 1)) {
        // Only this thread writes its slot (see revoked_in_slot).
        std::uint32_t* inside = &l.bias.inside[bias_slot(me)];
        const std::uint32_t mark = __atomic_load_n(inside, __ATOMIC_RELAXED) + 1;
        __atomic_store_n(inside, mark, __ATOMIC_RELAXED);
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        // Read again: a revoker may have marked it, or, for a thread held
        // up since its first read, cleared it or given it to another.
        if (__builtin_expect(__atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE) == me, 1)) {
            return;
        }
        __atomic_store_n(inside, mark + 1, __ATOMIC_RELEASE);
    } else if (__builtin_expect(fallback_try_enter(l, me), 1)) {
        // Inline, with no stores before the locked instruction: the common
        // case of a lock that nobody owns, and the slice owner's calls.
        if (__builtin_expect(__atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED) == 0 &&
                                 l.bias.revoked_in_slot[bias_slot(me)] != me,
                             1)) {
            return;
        }
        lock_settle_bias(l, me);
        return;
    }
    lock_enter_slow(l, me);
}

inline void lock_enter(lock& l) {
    lock_trace(lock_mark::want);
    lock_enter_untraced(l);
    lock_trace(lock_mark::inside);
}

// A thread holding the fallback lock is never the owner (the bias is granted
// as it leaves), so the owner word alone tells which way the caller came in.
// The fallback's holder counts its holds in a row, and earns the bias when
// they reach the number needed with nobody asleep on the fallback. A slice
// owner earns it at once, for its slice: its calls then cost no locked
// instruction while the others sleep.
inline void lock_leave(lock& l) {
    lock_trace(lock_mark::leaving);
    const std::uint32_t me = current_thread();
    if (__builtin_expect((__atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED) & ~REVOKING) == me, 1)) {
        std::uint32_t* inside = &l.bias.inside[bias_slot(me)];
        const std::uint32_t mark = __atomic_load_n(inside, __ATOMIC_RELAXED) + 1;
        __atomic_store_n(inside, mark, __ATOMIC_RELEASE);
        if (__builtin_expect((mark & BIAS_CHECKPOINT_MARKS) == 0, 0)) {
            lock_bias_checkpoint(l, me);
        }
        return;
    }
    bias_books& b = l.books;
    if (b.holds_needed != 0) {
        if (__builtin_expect(crowd_is_slice_owner(l.crowd, me), 0)) {
            lock_grant_slice(l, me);
        } else if (b.candidate == me && !fallback_has_sleepers(l)) {
            b.streak += 1;
            if (__builtin_expect(b.streak >= b.holds_needed, 0)) {
                lock_grant_if_free(l, me);
            }
        } else {
            b.candidate = me;
            b.streak = 1;
        }
    }
    fallback_leave(l);
}

// Takes the fallback lock whether or not the caller owns the bias, and
// leaves no owner: for fork, where the child must not inherit a lock that a
// thread it does not have was about to take over.
inline void lock_enter_exclusive(lock& l) { lock_enter_slow(l, current_thread()); }

// For tests: whether some thread is in the lock, and whether one waits for it.
inline bool lock_is_held(const lock& l) {
    const std::uint32_t owner = __atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE) & ~REVOKING;
    const bool owner_inside =
        owner != 0 && bias_mark_inside(__atomic_load_n(&l.bias.inside[bias_slot(owner)], __ATOMIC_ACQUIRE));
    return owner_inside || fallback_is_held(l);
}

inline bool lock_has_waiter(const lock& l) {
    return fallback_has_waiter(l) || (__atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE) & REVOKING) != 0;
}

inline bool lock_biased_to_caller(const lock& l) {
    return __atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE) == current_thread();
}

}  // namespace vellum::platform
