// turnover-N: N tables of live blocks, each worked on by one thread at a
// time, as a server's request handlers keep their state: a worker replaces
// random blocks of its table and ends after a fixed number of replacements,
// and a new thread takes the table over where it left off. Threads that
// come and go (a pool that grows and shrinks) are what this measures beside
// the replacements themselves: a new thread's first calls, an ended one's
// place in the lock's queue.
#pragma once

#include <cstdint>

#include "bench/harness/block_stamp.h"
#include "bench/harness/crew.h"
#include "bench/harness/workloads_server.h"

namespace bench {

inline constexpr std::uint32_t TURNOVER_SLOTS = 5'000;
inline constexpr std::uint32_t TURNOVER_SIZE_MIN = 8;
inline constexpr std::uint32_t TURNOVER_SIZE_MAX = 1'000;
// Workers, one after another, on each table.
inline constexpr unsigned TURNOVER_WORKERS = 2;
inline constexpr std::uint64_t TURNOVER_REPLACEMENTS_FULL = 500'000;  // per worker
inline constexpr std::uint64_t TURNOVER_REPLACEMENTS_QUICK = 5'000;

inline std::uint32_t turnover_size(xorshift& random) {
    return random.between(TURNOVER_SIZE_MIN, TURNOVER_SIZE_MAX);
}

// One table and the workers that take it over in turn: a round is one
// worker's replacements, run on a thread of its own.
struct turnover_member : plain_member {
    static constexpr bool NEW_THREAD_EACH_ROUND = true;

    void** slots;  // TURNOVER_SLOTS
    std::uint64_t per_worker;
    xorshift random;
    unsigned worker = 0;
    std::uint64_t in_turn = 0;
    std::uint64_t done = 0;

    turnover_member(void** table, std::uint64_t replacements, std::uint32_t seed)
        : slots(table), per_worker(replacements), random(seed) {}

    template <class Allocator>
    bool prepare(team&) {
        return fill_blocks<Allocator>(slots, TURNOVER_SLOTS, turnover_size, random);
    }

    template <class Calls>
    pace step(Calls& calls, team& members) {
        if (worker == TURNOVER_WORKERS) {
            return pace::done;
        }
        if (in_turn < per_worker) {
            void*& slot = slots[random.below(TURNOVER_SLOTS)];
            const char* error = replace_block(slot, turnover_size(random), calls);
            ++done;
            if (error != nullptr) {
                members.fail(error);
                slot = nullptr;
                return pace::done;
            }
            if (++in_turn < per_worker) {
                return pace::more;
            }
        }
        in_turn = 0;
        return ++worker == TURNOVER_WORKERS ? pace::done : pace::round_end;
    }

    std::uint64_t operations() const { return 2 * done; }

    template <class Allocator>
    void release(team&) {
        release_blocks<Allocator>(slots, TURNOVER_SLOTS);
    }
};

template <class Allocator, bool Timed>
outcome run_turnover(const settings& chosen) {
    const unsigned tables = chosen.threads;
    const std::uint64_t per_worker =
        steps_for(chosen, TURNOVER_REPLACEMENTS_FULL, TURNOVER_REPLACEMENTS_QUICK);
    auto* slots = static_cast<void**>(sys::scratch(tables * TURNOVER_SLOTS * sizeof(void*)));
    turnover_member* members =
        slots == nullptr ? nullptr : make_members<turnover_member>(tables, [&](unsigned i) {
            return turnover_member(slots + i * TURNOVER_SLOTS, per_worker, thread_seed(chosen.seed, i));
        });
    return run_crew<turnover_member, Allocator, Timed>(chosen, members, tables);
}

}  // namespace bench
