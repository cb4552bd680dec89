// The owner's enter and leave, included by each platform's lock header once
// it has defined lock (with a bias_state named bias), current_thread() and
// the slow paths. The owner marks itself inside with a plain store and then
// reads the owner word again; a revoker marks that word and then has every
// processor of the process execute a full barrier before it reads the mark,
// so one of the two always sees the other.
#pragma once

#include "platform/lock/trace.h"

namespace vellum::platform {

// The owner's way in while the owner word reads `word`: whether it got in.
inline bool bias_enter(lock& l, std::uint32_t me, std::uint32_t word) {
    std::uint32_t* inside = &l.bias.inside[bias_slot(me)];
    __atomic_store_n(inside, 1u, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    // Read again: a revoker may have marked it, or, for a thread held up
    // since its first read, cleared it or given it to another.
    if (__builtin_expect(__atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE) == word, 1)) {
        return true;
    }
    __atomic_store_n(inside, 0u, __ATOMIC_RELEASE);
    return false;
}

// Always inline: every call of the heap begins here, and the compiler's
// size estimate, counting the ways that are rarely taken, would make it a call.
__attribute__((always_inline)) inline void lock_enter_untraced(lock& l) {
    const std::uint32_t me = current_thread();
    const std::uint32_t owner = __atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED);
    if (__builtin_expect(owner == me, 1) || owner == (me | SLICE_OWNED)) {
        if (__builtin_expect(bias_enter(l, me, owner), 1)) {
            return;
        }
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

__attribute__((always_inline)) inline void lock_enter(lock& l) {
    lock_trace(lock_mark::want);
    lock_enter_untraced(l);
    lock_trace(lock_mark::inside);
}

// A thread holding the fallback lock is never the owner (the bias is granted
// as it leaves), so the owner word alone tells which way the caller came in.
// The fallback's holder counts its holds in a row, and earns the bias when
// they reach the number needed with nobody asleep on the fallback. A slice
// owner earns a bias of its own after a few calls, for the rest of its
// slice: its calls then cost no locked instruction while the others sleep,
// only a count of its calls. Always
// inline, as the enter is.
__attribute__((always_inline)) inline void lock_leave(lock& l) {
    lock_trace(lock_mark::leaving);
    const std::uint32_t me = current_thread();
    const std::uint32_t owner = __atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED) & ~REVOKING;
    if (__builtin_expect(owner == me, 1)) {
        __atomic_store_n(&l.bias.inside[bias_slot(me)], 0u, __ATOMIC_RELEASE);
        return;
    }
    if (owner == (me | SLICE_OWNED)) {
        __atomic_store_n(&l.bias.inside[bias_slot(me)], 0u, __ATOMIC_RELEASE);
        if (__builtin_expect(crowd_count_call(l.crowd), 0)) {
            lock_slice_checkpoint(l, me);
        }
        return;
    }
    bias_books& b = l.books;
    if (b.holds_needed != 0) {
        if (b.candidate == me && !fallback_has_sleepers(l)) {
            b.streak += 1;
            if (__builtin_expect(b.streak >= b.holds_needed, 0)) {
                lock_grant_if_free(l, me);
            }
        } else if (crowd_slice_earns_bias(l.crowd, me)) {
            lock_grant_slice(l, me);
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
    const std::uint32_t owner = bias_thread(__atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE));
    const bool owner_inside =
        owner != 0 && __atomic_load_n(&l.bias.inside[bias_slot(owner)], __ATOMIC_ACQUIRE) != 0;
    return owner_inside || fallback_is_held(l);
}

inline bool lock_has_waiter(const lock& l) {
    return fallback_has_waiter(l) || (__atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE) & REVOKING) != 0;
}

inline bool lock_biased_to_caller(const lock& l) {
    return __atomic_load_n(&l.bias.owner, __ATOMIC_ACQUIRE) == current_thread();
}

}  // namespace vellum::platform
