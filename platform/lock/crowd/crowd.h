// The heap lock's contended path keeps the heap's work on one core at a time:
// while threads wait, one of them (the slice owner) takes the lock call after
// call and the others sleep in a first-come queue, each let in for a slice of
// its own when the owner's slice ends or the owner stops calling. Shared by
// both platforms' locks, which put it beside their fallback lock; nothing in
// here decides who is inside the lock, only who may try for it.
#pragma once

#include <cstdint>

namespace vellum::platform {

// How long an owner keeps the lock while others sleep: long enough that a
// handover (a wake, a cold core, the heap's lines moving over) is a small
// share of it, and short enough that the whole queue comes round in about
// CROWD_ROUND_US, which bounds every sleeper's wait.
inline constexpr std::uint32_t CROWD_ROUND_US = 16000;
inline constexpr std::uint32_t CROWD_SHORTEST_SLICE_US = 1000;
inline constexpr std::uint32_t CROWD_LONGEST_SLICE_US = 4000;
// How often the first sleeper looks whether the owner still calls: an owner
// that stopped (waiting for this very sleeper, busy elsewhere, blocked, or
// ended) gives its slice up then. The first look comes soon, for an owner
// that waits on the sleeper's work; the gaps double while the owner calls,
// up to a gap short against a slice: an owner that waits at a barrier or on
// a ring leaves the lock idle until the next look.
inline constexpr std::uint32_t CROWD_FIRST_POLL_US = 20;
inline constexpr std::uint32_t CROWD_IDLE_POLL_US = 100;
// A sleeper's timed wait is late by tens of microseconds (a millisecond on
// Windows), so a new first sleeper first watches the owner awake for a
// while: an owner that makes no call for CROWD_QUIET_US has stopped.
inline constexpr std::uint32_t CROWD_WATCH_US = 200;
// The owner wakes the first sleeper this long before its slice ends, so that
// the sleeper is scheduled and watching when the slice is handed over.
inline constexpr std::uint32_t CROWD_HEAD_LEAD_US = 100;
// The first sleeper takes the turn of an owner this far past its slice's end.
inline constexpr std::uint32_t CROWD_OVERRUN_US = 50;
inline constexpr std::uint32_t CROWD_QUIET_US = 5;
// An owner whose calls are slow (cold lines on a big heap) publishes its
// count far apart: it has stopped only once it has gone this many of its own
// gaps between two counts (as it last measured them) without one, but no
// sooner than CROWD_QUIET_US and no later than CROWD_IDLE_POLL_US.
inline constexpr std::uint32_t CROWD_QUIET_GAPS = 2;
// A new owner that has not yet made its slice's first call is not idle for
// this long: it was let in while it waited, and may only have been preempted.
inline constexpr std::uint32_t CROWD_FIRST_CALL_GRACE_US = 500;
// The second sleeper's look at the first: a first sleeper that has not taken
// its turn since the last look and whose thread has ended is passed over. A
// slow one (not scheduled on a busy machine) keeps its place.
inline constexpr std::uint32_t CROWD_HEAD_CHECK_US = 5000;
// The calls a slice owner makes through the fallback before its slice's bias.
inline constexpr std::uint32_t CROWD_CALLS_BEFORE_BIAS = 64;
// The owner publishes its count and reads the clock only every so many calls.
inline constexpr std::uint32_t CROWD_CALLS_PER_CLOCK = 16;
// Sleepers wait on words of their own, picked by ticket; more sleepers than
// words only share a word and wake each other.
inline constexpr unsigned CROWD_SLOT_BITS = 6;
inline constexpr unsigned CROWD_SLOTS = 1u << CROWD_SLOT_BITS;
inline constexpr unsigned CROWD_BARGE_SLOTS = 128;

// For benchmarks and tests: what the contended path did. The wakes and the
// longest sleep are counted outside the queue's guard, so a race may lose one.
struct crowd_books {
    std::uint32_t parks;             // threads put to sleep in the queue
    std::uint32_t wakes;             // sleepers woken to take their turn
    std::uint32_t slice_handovers;   // owners that gave way at the end of a slice
    std::uint32_t idle_takeovers;    // turns taken from an owner that stopped calling
    std::uint32_t head_skips;        // first sleepers passed over as gone
    std::uint32_t longest_sleep_us;  // the longest time from queueing to a turn
};

struct crowd_slot {
    std::uint32_t seq;  // bumped, then woken, when this slot's sleeper may look again
    std::uint32_t thread;
};

struct crowd_state {
    // Read by every enter that is not the bias owner's: written only when
    // the queue fills or empties.
    alignas(64) std::uint32_t crowded;
    // Guards the queue's changes (parking, admitting, passing over); none of
    // them is on the path of a call that finds the lock free.
    alignas(64) std::uint32_t guard;
    std::uint32_t owner;  // the thread whose slice it is, 0 for none
    std::uint32_t next_ticket;
    std::uint32_t serving;  // the first sleeper's ticket
    // The owner's calls in its slice as it last published them, every
    // CROWD_CALLS_PER_CLOCK calls: its sign of life for the first sleeper.
    std::uint32_t slice_calls;
    std::uint32_t first_call_us;   // when the slice's first call came in
    std::uint32_t publish_gap_us;  // the owners' time between two published counts, as last measured
    std::uint32_t owner_waiting;   // the owner waits for the fallback
    std::uint32_t slice_id;
    std::uint32_t head_called;  // the slice whose end the first sleeper was woken for
    // Whether the last turn passed because its owner stopped calling (threads
    // that wait on each other's work) rather than at the end of a slice: only
    // then does a new first sleeper watch the owner awake at once.
    std::uint32_t turns_pass_idle;
    std::uint32_t processors;      // of the process; 1 means nobody ever spins
    std::uint32_t parking;         // 0: this lock never parks anyone (as before it had a queue)
    std::uint32_t slice_start_us;  // the clock's low word: slices are far shorter than its wrap
    std::uint32_t slice_us;
    crowd_books books;
    // Counted on every call by the owner alone, on a line the first
    // sleeper's watch never reads.
    alignas(64) std::uint32_t owner_calls;
    // The slice in which a thread (by a hash of its id) last spun its way in
    // past the owner: once a slice, so two threads cannot take turns call by
    // call.
    std::uint32_t barged_in_slice[CROWD_BARGE_SLOTS];
    alignas(64) crowd_slot slots[CROWD_SLOTS];
};

// The slice owner's call between two of its clock looks, inline: a count
// and the fallback's own try. Every CROWD_CALLS_PER_CLOCK-th call goes the
// slow way, to publish the count and look at the clock.
template <class Try>
inline bool crowd_owner_try(crowd_state& c, std::uint32_t me, Try try_fallback) {
    if (__atomic_load_n(&c.owner, __ATOMIC_RELAXED) != me ||
        __atomic_load_n(&c.crowded, __ATOMIC_RELAXED) == 0) {
        return false;
    }
    const std::uint32_t calls = c.owner_calls + 1;
    if (calls % CROWD_CALLS_PER_CLOCK == 0 || !try_fallback()) {
        return false;
    }
    c.owner_calls = calls;
    return true;
}

// A biased slice owner's call, counted as it leaves; whether it is one on
// which the owner looks at the clock.
inline bool crowd_count_call(crowd_state& c) { return ++c.owner_calls % CROWD_CALLS_PER_CLOCK == 0; }

// Whether the caller owns the slice while others are queued.
inline bool crowd_is_slice_owner(const crowd_state& c, std::uint32_t me) {
    return __atomic_load_n(&c.crowded, __ATOMIC_RELAXED) != 0 &&
           __atomic_load_n(&c.owner, __ATOMIC_RELAXED) == me;
}

// Whether the caller owns the slice and has called through the fallback
// long enough to earn its bias: an owner that stops after a few calls (a
// thread waiting on another's work) then gives its turn up with no barrier.
inline bool crowd_slice_earns_bias(const crowd_state& c, std::uint32_t me) {
    return crowd_is_slice_owner(c, me) && c.owner_calls >= CROWD_CALLS_BEFORE_BIAS;
}

inline bool crowd_has_sleepers(const crowd_state& c) {
    return __atomic_load_n(&c.next_ticket, __ATOMIC_ACQUIRE) != __atomic_load_n(&c.serving, __ATOMIC_ACQUIRE);
}

}  // namespace vellum::platform
