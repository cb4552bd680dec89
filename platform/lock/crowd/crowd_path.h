// The contended path of the heap lock, compiled once by each platform's lock
// source, which first defines the hooks used here over its own system calls:
//   fallback_try_raw     one try for the fallback lock
//   fallback_acquire     waits for the fallback lock: spins briefly, then sleeps
//   park_wait            sleeps while a word holds a value, at most a timeout
//   park_wake_all        wakes every thread asleep on a word
//   now_us               a monotonic clock
//   process_exiting      whether the process is being torn down
//   thread_gone          whether a thread that went to sleep in the queue has ended
//   cpu_pause
// Mutual exclusion is the fallback lock's alone: this path only decides which
// thread tries for it, so a mistake here can cost time but never let two
// threads in.
#pragma once

#include "platform/lock/backoff.h"
#include "platform/lock/crowd/crowd.h"
#include "platform/lock/lock.h"
#include "platform/lock/trace.h"

namespace vellum::platform {

namespace {

void crowd_guard_enter(crowd_state& c) {
    while (__atomic_exchange_n(&c.guard, 1u, __ATOMIC_ACQUIRE) != 0) {
        while (__atomic_load_n(&c.guard, __ATOMIC_RELAXED) != 0) {
            cpu_pause();
        }
    }
}

void crowd_guard_leave(crowd_state& c) { __atomic_store_n(&c.guard, 0u, __ATOMIC_RELEASE); }

std::uint32_t slot_index(std::uint32_t ticket) { return ticket & (CROWD_SLOTS - 1); }

crowd_slot& slot_of(crowd_state& c, std::uint32_t ticket) { return c.slots[slot_index(ticket)]; }

// A sleep on the ticket's slot while its count still reads seq.
void sleep_on_slot(crowd_state& c, std::uint32_t ticket, std::uint32_t seq, std::uint32_t timeout_us) {
    lock_trace(lock_mark::park, slot_index(ticket));
    park_wait(&slot_of(c, ticket).seq, seq, timeout_us);
    lock_trace(lock_mark::unpark, slot_index(ticket));
}

void wake_slot(crowd_state& c, std::uint32_t ticket) {
    crowd_slot& slot = slot_of(c, ticket);
    lock_trace(lock_mark::wake, slot_index(ticket));
    __atomic_fetch_add(&slot.seq, 1u, __ATOMIC_RELEASE);
    park_wake_all(&slot.seq);
    c.books.wakes += 1;
}

// The more threads queue, the shorter each one's slice.
std::uint32_t slice_length(const crowd_state& c) {
    const std::uint32_t sleepers = c.next_ticket - c.serving;
    const std::uint32_t share = CROWD_ROUND_US / (sleepers + 1);
    if (share < CROWD_SHORTEST_SLICE_US) {
        return CROWD_SHORTEST_SLICE_US;
    }
    return share < CROWD_LONGEST_SLICE_US ? share : CROWD_LONGEST_SLICE_US;
}

// With the guard held: the owner's slice starts.
void start_slice(crowd_state& c, std::uint32_t me) {
    __atomic_store_n(&c.slice_us, slice_length(c), __ATOMIC_RELAXED);
    __atomic_store_n(&c.owner, me, __ATOMIC_RELAXED);
    __atomic_store_n(&c.slice_calls, 0u, __ATOMIC_RELAXED);
    c.owner_calls = 0;
    c.slice_id += 1;
    __atomic_store_n(&c.slice_start_us, static_cast<std::uint32_t>(now_us()), __ATOMIC_RELAXED);
    lock_trace(lock_mark::slice);
}

std::uint32_t take_ticket(crowd_state& c, std::uint32_t me) {
    const std::uint32_t ticket = c.next_ticket;
    __atomic_store_n(&c.next_ticket, ticket + 1, __ATOMIC_RELEASE);
    slot_of(c, ticket).thread = me;
    __atomic_store_n(&c.crowded, 1u, __ATOMIC_RELEASE);
    c.books.parks += 1;
    return ticket;
}

// Tickets wrap; a ticket behind the first sleeper's was passed over.
bool ticket_passed(std::uint32_t ticket, std::uint32_t serving) {
    return static_cast<std::int32_t>(serving - ticket) > 0;
}

// The first sleeper takes the next slice. With nobody behind it the queue
// empties, and enters go the plain way again.
bool admit_self(crowd_state& c, std::uint32_t me, std::uint32_t ticket) {
    crowd_guard_enter(c);
    if (__atomic_load_n(&c.serving, __ATOMIC_RELAXED) != ticket) {
        crowd_guard_leave(c);
        return false;
    }
    const std::uint32_t next = ticket + 1;
    __atomic_store_n(&c.serving, next, __ATOMIC_RELEASE);
    start_slice(c, me);
    const bool more = c.next_ticket != next;
    if (!more) {
        __atomic_store_n(&c.crowded, 0u, __ATOMIC_RELEASE);
    }
    crowd_guard_leave(c);
    if (more) {
        wake_slot(c, next);  // the new first sleeper starts watching the owner
    }
    return true;
}

void pass_over_head(crowd_state& c, std::uint32_t head) {
    crowd_guard_enter(c);
    if (__atomic_load_n(&c.serving, __ATOMIC_RELAXED) == head) {
        const std::uint32_t next = head + 1;
        __atomic_store_n(&c.serving, next, __ATOMIC_RELEASE);
        c.books.head_skips += 1;
        if (c.next_ticket == next) {
            __atomic_store_n(&c.crowded, 0u, __ATOMIC_RELEASE);
        }
        crowd_guard_leave(c);
        wake_slot(c, next);
        return;
    }
    crowd_guard_leave(c);
}

// What the first sleeper has seen of the owner between two looks.
struct owner_sighting {
    std::uint32_t owner = 0;
    std::uint32_t calls = 0;
    std::uint32_t at_us = 0;
    bool seen = false;
};

// How long the owner may publish no count before it counts as stopped.
std::uint32_t quiet_us(const crowd_state& c) {
    const std::uint32_t gaps = CROWD_QUIET_GAPS * __atomic_load_n(&c.publish_gap_us, __ATOMIC_RELAXED);
    if (gaps < CROWD_QUIET_US) {
        return CROWD_QUIET_US;
    }
    return gaps < CROWD_IDLE_POLL_US ? gaps : CROWD_IDLE_POLL_US;
}

// The slice's first call is in: the owner's sign of life, and the start of
// the calls whose pace its later counts measure.
void note_first_call(crowd_state& c) {
    __atomic_store_n(&c.first_call_us, static_cast<std::uint32_t>(now_us()), __ATOMIC_RELAXED);
    __atomic_store_n(&c.slice_calls, 1u, __ATOMIC_RELAXED);
}

// Whether the slice has run out by more than `slack_us`.
bool slice_overrun(const crowd_state& c, std::uint32_t slack_us) {
    return static_cast<std::uint32_t>(now_us()) - __atomic_load_n(&c.slice_start_us, __ATOMIC_RELAXED) >=
           __atomic_load_n(&c.slice_us, __ATOMIC_RELAXED) + slack_us;
}

// The slice owner waits for the fallback: not idle, though it makes no call
// (the lock may just have been left, and the owner not yet woken).
bool owner_acquire(lock& l) {
    __atomic_store_n(&l.crowd.owner_waiting, 1u, __ATOMIC_RELAXED);
    const bool waited = fallback_acquire(l);
    __atomic_store_n(&l.crowd.owner_waiting, 0u, __ATOMIC_RELAXED);
    return waited;
}

// Whether the owner is in the lock now, either way, or still on its way to
// its slice's first call: a new owner that was preempted right after it was
// let in (by the very sleeper it woke, say) has not stopped calling, and
// taking its turn would cost it a whole round.
bool owner_busy(const lock& l, std::uint32_t owner) {
    const crowd_state& c = l.crowd;
    if (__atomic_load_n(&c.slice_calls, __ATOMIC_RELAXED) == 0 &&
        static_cast<std::uint32_t>(now_us()) - __atomic_load_n(&c.slice_start_us, __ATOMIC_RELAXED) <
            CROWD_FIRST_CALL_GRACE_US) {
        return true;
    }
    return fallback_is_held(l) || __atomic_load_n(&c.owner_waiting, __ATOMIC_RELAXED) != 0 ||
           __atomic_load_n(&l.bias.inside[bias_slot(owner)], __ATOMIC_ACQUIRE) != 0;
}

// The first sleeper takes a slice that ran out while its owner is held up
// outside the lock: an owner that calls on gives way itself within a few
// calls, queueing behind the sleepers, and hands its bias back without a
// barrier; one in the lock or waiting for it would only keep the sleeper
// waiting for the same lock.
bool slice_ran_out(lock& l, std::uint32_t owner) {
    crowd_state& c = l.crowd;
    if (!slice_overrun(c, CROWD_OVERRUN_US) || owner_busy(l, owner)) {
        return false;
    }
    c.books.slice_handovers += 1;
    return true;
}

// The first sleeper's turn comes when there is no owner (it gave way), or the
// owner made no call since the last look while nobody held the lock, or its
// slice is over. An owner waiting for a lock held by another is not idle.
bool head_turn_due(lock& l, owner_sighting& last) {
    crowd_state& c = l.crowd;
    const std::uint32_t owner = __atomic_load_n(&c.owner, __ATOMIC_ACQUIRE);
    if (owner == 0) {
        return true;
    }
    const std::uint32_t calls = __atomic_load_n(&c.slice_calls, __ATOMIC_RELAXED);
    const auto now = static_cast<std::uint32_t>(now_us());
    if (!last.seen || last.owner != owner || last.calls != calls) {
        last = owner_sighting{owner, calls, now, true};
    } else if (now - last.at_us >= quiet_us(c) && !owner_busy(l, owner)) {
        c.books.idle_takeovers += 1;
        __atomic_store_n(&c.turns_pass_idle, 1u, __ATOMIC_RELAXED);
        return true;
    }
    return slice_ran_out(l, owner);
}

// Watches the owner awake for a while; whether its turn came.
bool watch_owner(lock& l, std::uint32_t window_us) {
    crowd_state& c = l.crowd;
    std::uint32_t owner = __atomic_load_n(&c.owner, __ATOMIC_ACQUIRE);
    std::uint32_t calls = __atomic_load_n(&c.slice_calls, __ATOMIC_RELAXED);
    const auto start = static_cast<std::uint32_t>(now_us());
    std::uint32_t last_change = start;
    unsigned pauses = 1;
    for (;;) {
        for (unsigned k = 0; k < pauses; ++k) {
            cpu_pause();
        }
        if (pauses < MOST_PAUSES_PER_LOOK) {
            pauses *= 2;
        }
        const auto now = static_cast<std::uint32_t>(now_us());
        const std::uint32_t owner_now = __atomic_load_n(&c.owner, __ATOMIC_ACQUIRE);
        if (owner_now == 0 || slice_ran_out(l, owner_now)) {
            return true;
        }
        const std::uint32_t calls_now = __atomic_load_n(&c.slice_calls, __ATOMIC_RELAXED);
        // The lock's own word is read only once the owner seems quiet: the
        // owner takes it twice a call, and every look would cost it a miss.
        if (owner_now != owner || calls_now != calls) {
            owner = owner_now;
            calls = calls_now;
            last_change = now;
        } else if (now - last_change >= quiet_us(c)) {
            if (!owner_busy(l, owner)) {
                c.books.idle_takeovers += 1;
                __atomic_store_n(&c.turns_pass_idle, 1u, __ATOMIC_RELAXED);
                return true;
            }
            last_change = now;
        }
        if (now - start >= window_us) {
            return false;
        }
    }
}

// Sleeps in the queue until the caller is admitted as the owner of a slice.
void wait_turn(lock& l, std::uint32_t me, std::uint32_t ticket) {
    crowd_state& c = l.crowd;
    owner_sighting last;
    std::uint32_t head_seen = ticket;  // a ticket that cannot be the first sleeper's yet
    std::uint32_t poll_us = CROWD_FIRST_POLL_US;
    bool watched = false;
    std::uint32_t call_answered = 0;
    for (;;) {
        crowd_slot& slot = slot_of(c, ticket);
        const std::uint32_t seq = __atomic_load_n(&slot.seq, __ATOMIC_ACQUIRE);
        const std::uint32_t serving = __atomic_load_n(&c.serving, __ATOMIC_ACQUIRE);
        if (__atomic_load_n(&c.parking, __ATOMIC_ACQUIRE) == 0 || process_exiting()) {
            return;  // the lock was deleted, or the process is going: no more turns
        }
        if (ticket_passed(ticket, serving)) {
            crowd_guard_enter(c);
            ticket = take_ticket(c, me);
            crowd_guard_leave(c);
            last = owner_sighting{};
            continue;
        }
        if (serving == ticket) {
            // Awake for a while when first at the head, and again when the
            // owner calls ahead of its slice's end.
            const std::uint32_t called = __atomic_load_n(&c.head_called, __ATOMIC_ACQUIRE);
            const bool answer = called != 0 && called != call_answered;
            const bool first_watch = !watched && __atomic_load_n(&c.turns_pass_idle, __ATOMIC_RELAXED) != 0;
            const bool spin = (first_watch || answer) && c.processors > 1;
            const std::uint32_t window = answer ? 2 * CROWD_HEAD_LEAD_US : CROWD_WATCH_US;
            watched = true;
            call_answered = called;
            if ((spin ? watch_owner(l, window) : head_turn_due(l, last)) && admit_self(c, me, ticket)) {
                return;
            }
            sleep_on_slot(c, ticket, seq, poll_us);
            poll_us = poll_us * 2 < CROWD_IDLE_POLL_US ? poll_us * 2 : CROWD_IDLE_POLL_US;
            continue;
        }
        if (serving + 1 == ticket) {
            if (serving == head_seen && thread_gone(slot_of(c, serving).thread)) {
                pass_over_head(c, serving);
                continue;
            }
            head_seen = serving;
        }
        sleep_on_slot(c, ticket, seq, CROWD_HEAD_CHECK_US);
    }
}

// The longest sleep, kept by the thread that slept it without a lock: a rare
// write whose races can only lose a figure, for the benchmarks.
void note_sleep(crowd_state& c, std::uint32_t since_us) {
    const std::uint32_t slept = static_cast<std::uint32_t>(now_us()) - since_us;
    if (slept > c.books.longest_sleep_us) {
        c.books.longest_sleep_us = slept;
    }
}

void park(lock& l, std::uint32_t me) {
    crowd_state& c = l.crowd;
    const auto since = static_cast<std::uint32_t>(now_us());
    crowd_guard_enter(c);
    const std::uint32_t ticket = take_ticket(c, me);
    crowd_guard_leave(c);
    wait_turn(l, me, ticket);
    note_sleep(c, since);
}

// At the end of its slice the owner wakes the first sleeper and queues
// behind the others.
void give_way(lock& l, std::uint32_t me) {
    crowd_state& c = l.crowd;
    lock_trace(lock_mark::give_way);
    crowd_guard_enter(c);
    __atomic_store_n(&c.owner, 0u, __ATOMIC_RELEASE);
    const std::uint32_t head = c.serving;
    const std::uint32_t ticket = take_ticket(c, me);
    c.books.slice_handovers += 1;
    __atomic_store_n(&c.turns_pass_idle, 0u, __ATOMIC_RELAXED);
    crowd_guard_leave(c);
    if (head != ticket) {
        wake_slot(c, head);
    }
    const auto since = static_cast<std::uint32_t>(now_us());
    wait_turn(l, me, ticket);
    note_sleep(c, since);
}

// The owner's look at the clock, every CROWD_CALLS_PER_CLOCK calls, with
// its count published as its sign of life for the first sleeper: near the
// end of its slice it wakes the first sleeper; whether the slice is over.
bool owner_looks_at_clock(crowd_state& c, std::uint32_t calls) {
    const auto now = static_cast<std::uint32_t>(now_us());
    if (calls > 1) {
        // In 32 bits, with no call into the runtime's 64-bit division: a
        // slice's calls span far less than the 268 s that would overflow it.
        const std::uint32_t calling = now - c.first_call_us;
        __atomic_store_n(&c.publish_gap_us, calling * CROWD_CALLS_PER_CLOCK / (calls - 1), __ATOMIC_RELAXED);
    }
    __atomic_store_n(&c.slice_calls, calls, __ATOMIC_RELAXED);
    const std::uint32_t spent = now - c.slice_start_us;
    if (spent >= c.slice_us) {
        return true;
    }
    if (spent + CROWD_HEAD_LEAD_US >= c.slice_us && c.head_called != c.slice_id) {
        __atomic_store_n(&c.head_called, c.slice_id, __ATOMIC_RELEASE);
        wake_slot(c, __atomic_load_n(&c.serving, __ATOMIC_ACQUIRE));
    }
    return false;
}

// The owner counts its calls and, every so many, looks at the clock: at the
// end of its slice it gives way.
bool owner_slice_over(crowd_state& c) {
    const std::uint32_t calls = ++c.owner_calls;
    return calls % CROWD_CALLS_PER_CLOCK == 0 && owner_looks_at_clock(c, calls);
}

// A biased owner at the end of its slice hands the bias back itself, under
// the fallback, so that the next owner needs no barrier; a revoker already
// at work (holding the fallback) takes it instead. Whether it was handed back.
bool hand_slice_bias_back(lock& l, std::uint32_t me) {
    if (!fallback_try_raw(l)) {
        return false;
    }
    const bool mine = __atomic_load_n(&l.bias.owner, __ATOMIC_RELAXED) == (me | SLICE_OWNED);
    if (mine) {
        __atomic_store_n(&l.bias.owner, 0u, __ATOMIC_RELEASE);
    }
    fallback_leave(l);
    return mine;
}

// Spins for about one handover while another thread is inside, once a slice
// per thread: a thread that comes only now and then gets in without sleeping.
bool barge_in(lock& l, std::uint32_t me) {
    crowd_state& c = l.crowd;
    if (c.processors <= 1) {
        return false;
    }
    std::uint32_t& barged = c.barged_in_slice[bias_slot(me) & (CROWD_BARGE_SLOTS - 1)];
    const std::uint32_t slice = __atomic_load_n(&c.slice_id, __ATOMIC_RELAXED);
    if (barged == slice + 1) {
        return false;
    }
    bool entered = false;
    // Others queued meanwhile: the spin ends, and the caller queues too.
    spin_with_backoff([&] {
        entered = __atomic_load_n(&c.crowded, __ATOMIC_RELAXED) == 0 && fallback_try_raw(l);
        return entered || __atomic_load_n(&c.crowded, __ATOMIC_RELAXED) != 0;
    });
    if (entered) {
        barged = slice + 1;
    }
    return entered;
}

// With nobody queued: the first thread to find the lock taken becomes the
// owner and waits for the fallback; later ones spin once, then queue.
// Whether the caller is in; `waited` is set when it had to wait for it.
bool enter_uncrowded(lock& l, std::uint32_t me, bool& waited) {
    crowd_state& c = l.crowd;
    if (fallback_try_raw(l)) {
        return true;
    }
    waited = true;
    std::uint32_t owner = __atomic_load_n(&c.owner, __ATOMIC_ACQUIRE);
    if (owner == 0) {
        crowd_guard_enter(c);
        if (c.owner == 0) {
            start_slice(c, me);
        }
        owner = c.owner;
        crowd_guard_leave(c);
    }
    if (owner == me) {
        const bool in = owner_acquire(l);
        note_first_call(c);
        return in;
    }
    return barge_in(l, me);
}

// Takes the fallback lock, waiting for it if need be; whether the caller
// has waited, now or before.
bool take_fallback_now(lock& l, bool waited) { return fallback_try_raw(l) ? waited : fallback_acquire(l); }

bool owner_takes_fallback_now(lock& l, bool waited) {
    return fallback_try_raw(l) ? waited : owner_acquire(l);
}

}  // namespace

// The fallback lock for a thread that found it taken or found others queued.
// Reports whether the caller had to wait.
bool crowd_enter(lock& l, std::uint32_t me) {
    crowd_state& c = l.crowd;
    bool waited = false;
    for (;;) {
        // The owner's own call comes first: it is the one made over and over.
        if (__atomic_load_n(&c.crowded, __ATOMIC_ACQUIRE) != 0 &&
            __atomic_load_n(&c.owner, __ATOMIC_ACQUIRE) == me) {
            if (owner_slice_over(c)) {
                give_way(l, me);
                waited = true;
                continue;
            }
            const bool waited_in = owner_takes_fallback_now(l, waited);
            if (c.owner_calls == 1) {
                note_first_call(c);
            }
            return waited_in;
        }
        if (__atomic_load_n(&c.parking, __ATOMIC_ACQUIRE) == 0 || process_exiting()) {
            return take_fallback_now(l, waited);
        }
        if (__atomic_load_n(&c.crowded, __ATOMIC_ACQUIRE) == 0 && enter_uncrowded(l, me, waited)) {
            return waited;
        }
        park(l, me);
        waited = true;
    }
}

// A biased slice owner's every CROWD_CALLS_PER_CLOCK-th leave: it looks at
// the clock while its slice lasts (the queue may have emptied meanwhile, or
// the first sleeper taken its turn from it). At the slice's end it hands the
// bias back, and its next call, a clock call again, gives way and queues
// behind the sleepers; should it make none soon, the first sleeper, awake
// by then, takes its turn without a barrier.
void lock_slice_checkpoint(lock& l, std::uint32_t me) {
    crowd_state& c = l.crowd;
    if (!crowd_is_slice_owner(c, me)) {
        return;
    }
    if (owner_looks_at_clock(c, c.owner_calls) && hand_slice_bias_back(l, me)) {
        c.owner_calls -= 1;
    }
}

// The bias's slow path waits for the fallback by way of the queue.
namespace {

bool fallback_enter(lock& l, std::uint32_t me) { return crowd_enter(l, me); }

}  // namespace

bool fallback_try_as_slice_owner(lock& l, std::uint32_t me) {
    return crowd_owner_try(l.crowd, me, [&l] { return fallback_try_raw(l); });
}

// For a forked child: the queue's sleepers and the owner were threads of the
// parent. The counts stay.
void crowd_forget_threads(crowd_state& c) {
    __atomic_store_n(&c.crowded, 0u, __ATOMIC_RELAXED);
    c.guard = 0;
    c.owner = 0;
    c.serving = c.next_ticket;
    c.slice_calls = 0;
    c.owner_waiting = 0;
    c.owner_calls = 0;
    for (std::uint32_t& barged : c.barged_in_slice) {
        barged = 0;
    }
}

// Stops parking and lets every sleeper go to the fallback lock.
void crowd_close(crowd_state& c) {
    __atomic_store_n(&c.parking, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&c.crowded, 0u, __ATOMIC_RELEASE);
    for (std::uint32_t ticket = 0; ticket < CROWD_SLOTS; ++ticket) {
        crowd_slot& slot = slot_of(c, ticket);
        __atomic_fetch_add(&slot.seq, 1u, __ATOMIC_RELEASE);
        park_wake_all(&slot.seq);
    }
}

}  // namespace vellum::platform
