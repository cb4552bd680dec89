// The biased lock's slow paths, compiled once by each platform's lock source,
// which first defines the hooks used here over its own system calls (its
// header has the fallback's try-enter and leave):
//   fallback_enter    waits for the fallback lock, saying whether it waited
//   process_barrier   a full barrier on every processor running the process
//   owner_gone        whether the owner can no longer leave the lock
//   note_grant        what owner_gone needs to know about a new owner
//   cpu_pause, yield_processor
#pragma once

#include "platform/lock/lock.h"

namespace vellum::platform {

namespace {

// A revoker spins this long for the owner to leave before it yields between
// looks, and checks that the owner still lives every so many looks.
constexpr unsigned SPINS_BEFORE_YIELDING = 512;
constexpr unsigned LOOKS_BETWEEN_LIFE_CHECKS = 64;

// A thread that had to wait breaks the streak: another thread was there.
void take_fallback(lock& l, std::uint32_t me) {
    if (fallback_try_enter(l, me) || !fallback_enter(l, me)) {
        return;
    }
    l.books.candidate = 0;
    l.books.waits += 1;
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
// inside, or sees the mark on its next enter and comes the slow way.
void revoke(lock& l, std::uint32_t word) {
    bias_state& b = l.bias;
    bias_books& books = l.books;
    const std::uint32_t owner = bias_thread(word);
    __atomic_store_n(&b.owner, word | REVOKING, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    process_barrier(l);
    wait_for_owner_to_leave(l, owner);
    b.revoked_in_slot[bias_slot(owner)] = owner;
    __atomic_store_n(&b.owner, 0u, __ATOMIC_RELEASE);
    books.candidate = 0;
    if ((word & SLICE_OWNED) != 0) {
        books.slice_revocations += 1;
        return;
    }
    books.revocations += 1;
    books.holds_needed =
        books.holds_needed * 2 < books.most_holds ? books.holds_needed * 2 : books.most_holds;
}

void give_bias(lock& l, std::uint32_t word) {
    note_grant(l);
    l.books.candidate = 0;
    l.books.streak = 0;
    __atomic_store_n(&l.bias.owner, word, __ATOMIC_RELAXED);
}

[[maybe_unused]] void start_biasing(lock& l, bias_policy policy) {
    l.books.holds_needed = policy.first_holds;
    l.books.most_holds = policy.most_holds;
}

}  // namespace

void lock_settle_bias(lock& l, std::uint32_t me) {
    std::uint32_t& revoked = l.bias.revoked_in_slot[bias_slot(me)];
    if (revoked == me) {
        revoked = 0;
    }
    const std::uint32_t owner = __atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED);
    if (owner == me || owner == (me | SLICE_OWNED)) {
        // Its own owner, not inside: only it reads this owner word as its own.
        __atomic_store_n(&l.bias.owner, 0u, __ATOMIC_RELAXED);
    } else if (owner != 0) {
        revoke(l, owner);
    }
}

void lock_enter_slow(lock& l, std::uint32_t me) {
    take_fallback(l, me);
    lock_settle_bias(l, me);
}

void lock_grant_if_free(lock& l, std::uint32_t me) {
    if (l.bias.revoked_in_slot[bias_slot(me)] != 0) {
        return;
    }
    l.books.grants += 1;
    give_bias(l, me);
}

// The slice owner's bias lasts until it hands it back at its slice's end, or
// the first sleeper takes it back behind the barrier from an owner that
// stopped calling: no locked instruction a call, and a barrier only when the
// owner is away.
void lock_grant_slice(lock& l, std::uint32_t me) {
    if (l.bias.revoked_in_slot[bias_slot(me)] != 0) {
        return;
    }
    l.books.slice_grants += 1;
    give_bias(l, me | SLICE_OWNED);
}

}  // namespace vellum::platform
