// A multi-threaded workload as members, one per thread, each a sequence of
// steps over its own live blocks. The same members run two ways: each on a
// thread of its own (the workload), or all on one thread taking one step
// each in turn (its floor: the same tables, sizes and sequence of calls,
// interleaved as one thread would do them, which is the best a heap behind
// one lock can do for N threads).
//
// A member provides
//   bool prepare<Allocator>(team&)   its live blocks, before the start line
//   pace step(Calls&, team&)         one step; a failure calls team::fail
//   bool ready() const               in the floor: whether a step can run now
//   unsigned rounds_left() const     round ends still to come
//   std::uint64_t operations() const allocations and releases it counts
//   void release<Allocator>(team&)   what it still holds, after the finish line
// and NEW_THREAD_EACH_ROUND: whether each of its rounds runs on a new thread
// (which ends with the round) rather than meeting the others at a barrier.
#pragma once

#include <cstdint>

#include "bench/harness/latency.h"
#include "bench/harness/team.h"

namespace bench {

enum class pace { more, round_end, done };

// The defaults of a member that needs no waiting and has no rounds.
struct plain_member {
    static constexpr bool NEW_THREAD_EACH_ROUND = false;
    bool ready() const { return true; }
    unsigned rounds_left() const { return 0; }
};

inline constexpr unsigned MOST_MEMBERS = 64;

template <class Member>
struct crew : team {
    crew(unsigned threads, latency_histogram* tables, Member* all, unsigned count)
        : team(threads, tables), rounds(threads), members(all), size(count) {}

    round_barrier rounds;
    Member* members;
    unsigned size;      // members: the threads of the workload, all on one thread in its floor
    unsigned turn = 1;  // in the floor, the steps of a member's turn
};

// A member's steps on the calling thread until its round or its work ends.
template <class Member, class Calls>
pace run_steps(Member& me, Calls& calls, crew<Member>& all) {
    pace next = pace::more;
    while (next == pace::more && !all.failed()) {
        next = me.step(calls, all);
    }
    return all.failed() ? pace::done : next;
}

// One round of a member on a thread of its own.
template <class Member, class Allocator, bool Timed>
struct round_on_new_thread {
    crew<Member>* all;
    unsigned index;
    pace last = pace::more;

    static void body(unsigned, void* context) {
        auto& self = *static_cast<round_on_new_thread*>(context);
        caller<Allocator, Timed> calls(self.all->histogram(self.index));
        self.last = run_steps(self.all->members[self.index], calls, *self.all);
    }
};

template <class Member, class Allocator, bool Timed>
void member_thread(unsigned index, void* context) {
    auto& all = *static_cast<crew<Member>*>(context);
    Member& me = all.members[index];
    if (!me.template prepare<Allocator>(all)) {
        all.fail("out-of-memory");
    }
    all.start.arrive();
    if constexpr (Member::NEW_THREAD_EACH_ROUND) {
        round_on_new_thread<Member, Allocator, Timed> round{&all, index};
        while (round.last != pace::done && !all.failed()) {
            if (!sys::run_threads(1, round_on_new_thread<Member, Allocator, Timed>::body, &round)) {
                all.fail("no-threads");
            }
        }
    } else {
        caller<Allocator, Timed> calls(all.histogram(index));
        while (run_steps(me, calls, all) == pace::round_end) {
            all.rounds.arrive();
        }
        // A failed member still meets the others at every barrier left.
        for (unsigned left = me.rounds_left(); left != 0; --left) {
            all.rounds.arrive();
        }
    }
    all.operations.fetch_add(me.operations());
    all.finish.arrive();
    me.template release<Allocator>(all);
}

// Every member on this one thread, in turns of floor_turn steps each (one
// unless asked), last to first (so that a block passed down a line of
// members moves one member a pass); a member that cannot step now is
// passed over.
template <class Member, class Allocator, bool Timed>
void members_in_turn(unsigned, void* context) {
    auto& all = *static_cast<crew<Member>*>(context);
    for (unsigned i = 0; i < all.size; ++i) {
        if (!all.members[i].template prepare<Allocator>(all)) {
            all.fail("out-of-memory");
        }
    }
    caller<Allocator, Timed> calls(all.histogram(0));
    bool finished[MOST_MEMBERS] = {};
    all.start.arrive();
    unsigned left = all.size;
    while (left != 0 && !all.failed()) {
        bool stepped = false;
        for (unsigned i = all.size; i-- != 0;) {
            Member& one = all.members[i];
            for (unsigned k = 0; k < all.turn && !finished[i] && one.ready(); ++k) {
                stepped = true;
                if (one.step(calls, all) == pace::done) {
                    finished[i] = true;
                    --left;
                }
            }
        }
        if (!stepped) {
            all.fail("floor-stuck");
        }
    }
    std::uint64_t operations = 0;
    for (unsigned i = 0; i < all.size; ++i) {
        operations += all.members[i].operations();
    }
    all.operations.fetch_add(operations);
    all.finish.arrive();
    for (unsigned i = 0; i < all.size; ++i) {
        all.members[i].template release<Allocator>(all);
    }
}

// Members in scratch memory, each made by make(index); null when refused.
template <class Member, class Make>
Member* make_members(unsigned count, Make make) {
    void* memory = sys::scratch(count * sizeof(Member));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* first = static_cast<Member*>(memory);
    for (unsigned i = 0; i < count; ++i) {
        new (first + i) Member(make(i));
    }
    return first;
}

// Runs the members on threads of their own, or all on one thread when the
// floor is chosen; a floor's outcome says how many members it ran.
template <class Member, class Allocator, bool Timed>
outcome run_crew(const settings& chosen, Member* members, unsigned count, const char* setup_error = nullptr) {
    const unsigned threads = chosen.floor ? 1 : count;
    crew<Member> all(threads, histograms_for<Timed>(threads), members, count);
    all.turn = chosen.floor_turn == 0 ? 1 : chosen.floor_turn;
    if (setup_error == nullptr && (members == nullptr || count > MOST_MEMBERS)) {
        setup_error = "no-scratch";
    }
    if (setup_error == nullptr && Timed && all.histograms == nullptr) {
        setup_error = "no-scratch";
    }
    const sys::thread_body body =
        chosen.floor ? members_in_turn<Member, Allocator, Timed> : member_thread<Member, Allocator, Timed>;
    outcome result = run_team<Allocator>(all, body, &all, setup_error);
    result.floor_of = chosen.floor ? count : 0;
    return result;
}

}  // namespace bench
