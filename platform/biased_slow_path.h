// The biased lock's slow paths, compiled once by each platform's lock source,
// which first defines the hooks used here over its own system calls:
//   fallback_try_enter, fallback_enter, fallback_leave  the fallback lock
//   process_barrier   a full barrier on every processor running the process
//   owner_gone        whether the owner can no longer leave the lock
//   note_grant        what owner_gone needs to know about a new owner
//   cpu_pause, yield_processor
#pragma once

#include "platform/lock.h"

namespace vellum::platform {

namespace {

// A revoker spins this long for the owner to leave before it yields between
// looks, and checks that the owner still lives every so many looks.
constexpr unsigned SPINS_BEFORE_YIELDING = 512;
constexpr unsigned LOOKS_BETWEEN_LIFE_CHECKS = 64;

// A thread that had to wait breaks every streak: another thread was there.
void take_fallback(lock& l) {
    if (fallback_try_enter(l)) {
        return;
    }
    __atomic_add_fetch(&l.bias.waiting, 1u, __ATOMIC_RELAXED);
    fallback_enter(l);
    __atomic_sub_fetch(&l.bias.waiting, 1u, __ATOMIC_RELAXED);
    l.bias.candidate = 0;
}

void wait_for_owner_to_leave(lock& l, std::uint32_t owner) {
    const std::uint32_t* inside = &l.bias.inside[bias_slot(owner)];
    for (unsigned look = 0; __atomic_load_n(inside, __ATOMIC_ACQUIRE) != 0; ++look) {
        if (look < SPINS_BEFORE_YIELDING) {
            cpu_pause();
            continue;
        }
        if (look % LOOKS_BETWEEN_LIFE_CHECKS == 0 && owner_gone(l, owner)) {
            return;
        }
        yield_processor();
    }
}

// With the fallback lock held. After the barrier the owner either is seen
// inside, or sees the flag on its next enter and comes the slow way.
void revoke(lock& l, std::uint32_t owner) {
    bias_state& b = l.bias;
    __atomic_store_n(&b.revoking, 1u, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    process_barrier(l);
    wait_for_owner_to_leave(l, owner);
    b.revoked_in_slot[bias_slot(owner)] = owner;
    __atomic_store_n(&b.owner, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&b.revoking, 0u, __ATOMIC_RELEASE);
    b.revocations += 1;
    b.candidate = 0;
    b.holds_needed = b.holds_needed * 2 < b.most_holds ? b.holds_needed * 2 : b.most_holds;
}

void grant(lock& l, std::uint32_t me) {
    note_grant(l);
    l.bias.candidate = 0;
    l.bias.streak = 0;
    l.bias.grants += 1;
    __atomic_store_n(&l.bias.owner, me, __ATOMIC_RELAXED);
}

// Counts the caller's holds in a row and grants the bias when they reach
// the policy's number with nobody waiting.
void note_hold(lock& l, std::uint32_t me) {
    bias_state& b = l.bias;
    if (b.holds_needed == 0) {
        return;
    }
    if (b.candidate != me || __atomic_load_n(&b.waiting, __ATOMIC_RELAXED) != 0) {
        b.candidate = me;
        b.streak = 1;
        return;
    }
    b.streak += 1;
    if (b.streak >= b.holds_needed && b.revoked_in_slot[bias_slot(me)] == 0) {
        grant(l, me);
    }
}

[[maybe_unused]] void start_biasing(lock& l, bias_policy policy) {
    l.bias.holds_needed = policy.first_holds;
    l.bias.most_holds = policy.most_holds;
}

}  // namespace

void lock_enter_slow(lock& l, std::uint32_t me) {
    take_fallback(l);
    std::uint32_t& revoked = l.bias.revoked_in_slot[bias_slot(me)];
    if (revoked == me) {
        revoked = 0;
    }
    const std::uint32_t owner = __atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED);
    if (owner == me) {
        // Its own owner, not inside: only it reads this owner word as its own.
        __atomic_store_n(&l.bias.owner, 0u, __ATOMIC_RELAXED);
    } else if (owner != 0) {
        revoke(l, owner);
    }
}

void lock_leave_slow(lock& l, std::uint32_t me) {
    note_hold(l, me);
    fallback_leave(l);
}

}  // namespace vellum::platform
