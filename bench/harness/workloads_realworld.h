// realworld-N: every thread keeps a working set of a few thousand live
// blocks, most of them small with a long tail of sizes, and a few dozen
// short-lived ones. Most steps replace a short-lived block, some a
// long-lived one; now and then a quarter of the working set is released at
// once and built up again. Every thread takes the same number of steps.
#pragma once

#include <cstdint>

#include "bench/harness/block_stamp.h"
#include "bench/harness/crew.h"
#include "bench/harness/team.h"
#include "bench/harness/workloads_server.h"

namespace bench {

inline constexpr std::uint32_t REALWORLD_LONG_SLOTS = 2048;
inline constexpr std::uint32_t REALWORLD_SHORT_SLOTS = 64;
inline constexpr std::uint32_t REALWORLD_SLOTS = REALWORLD_LONG_SLOTS + REALWORLD_SHORT_SLOTS;
inline constexpr std::uint32_t REALWORLD_SHORT_PERCENT = 85;
inline constexpr std::uint32_t REALWORLD_BURST_ODDS = 20'000;
inline constexpr std::uint32_t REALWORLD_BURST_BLOCKS = REALWORLD_LONG_SLOTS / 4;
inline constexpr std::uint64_t REALWORLD_STEPS_FULL = 250'000;
inline constexpr std::uint64_t REALWORLD_STEPS_QUICK = 4'000;

// 70% up to 128 bytes, 20% up to 1 KiB, 8% up to 8 KiB, 1.8% up to 64 KiB
// and 0.2% up to 1 MiB.
inline std::uint32_t realworld_size(xorshift& random) {
    const std::uint32_t pick = random.below(1000);
    if (pick < 700) {
        return random.between(8, 128);
    }
    if (pick < 900) {
        return random.between(129, 1024);
    }
    if (pick < 980) {
        return random.between(1025, 8192);
    }
    if (pick < 998) {
        return random.between(8193, 65536);
    }
    return random.between(65537, 1u << 20);
}

// Releases a run of the long-lived blocks and allocates them again; the
// operations done, or 0 on failure.
template <class Calls>
std::uint64_t burst_of_releases(void** long_lived, xorshift& random, Calls& calls, team& town) {
    const std::uint32_t from = random.below(REALWORLD_LONG_SLOTS);
    for (std::uint32_t i = 0; i < REALWORLD_BURST_BLOCKS; ++i) {
        void*& slot = long_lived[(from + i) % REALWORLD_LONG_SLOTS];
        if (!stamp_intact(slot)) {
            town.fail("corrupt-block");
            slot = nullptr;
            return 0;
        }
        calls.release(slot);
        slot = nullptr;
    }
    for (std::uint32_t i = 0; i < REALWORLD_BURST_BLOCKS; ++i) {
        void*& slot = long_lived[(from + i) % REALWORLD_LONG_SLOTS];
        const std::uint32_t size = realworld_size(random);
        slot = calls.allocate(size);
        if (slot == nullptr) {
            town.fail("out-of-memory");
            return 0;
        }
        stamp(slot, size);
    }
    return 2 * REALWORLD_BURST_BLOCKS;
}

// One thread's working set and its steps.
struct realworld_member : plain_member {
    void** long_lived;  // REALWORLD_SLOTS: the long-lived, then the short-lived
    std::uint64_t steps;
    xorshift random;
    std::uint64_t taken = 0;
    std::uint64_t done = 0;  // operations

    realworld_member(void** table, std::uint64_t total, std::uint32_t seed)
        : long_lived(table), steps(total), random(seed) {}

    template <class Allocator>
    bool prepare(team&) {
        return fill_blocks<Allocator>(long_lived, REALWORLD_SLOTS, realworld_size, random);
    }

    template <class Calls>
    pace step(Calls& calls, team& town) {
        if (taken == steps) {
            return pace::done;
        }
        ++taken;
        if (random.below(REALWORLD_BURST_ODDS) == 0) {
            const std::uint64_t burst = burst_of_releases(long_lived, random, calls, town);
            done += burst;
            return burst == 0 ? pace::done : taken == steps ? pace::done : pace::more;
        }
        void** short_lived = long_lived + REALWORLD_LONG_SLOTS;
        void*& slot = random.below(100) < REALWORLD_SHORT_PERCENT
                          ? short_lived[random.below(REALWORLD_SHORT_SLOTS)]
                          : long_lived[random.below(REALWORLD_LONG_SLOTS)];
        const char* error = replace_block(slot, realworld_size(random), calls);
        done += 2;
        if (error != nullptr) {
            town.fail(error);
            slot = nullptr;
            return pace::done;
        }
        return taken == steps ? pace::done : pace::more;
    }

    std::uint64_t operations() const { return done; }

    template <class Allocator>
    void release(team&) {
        release_blocks<Allocator>(long_lived, REALWORLD_SLOTS);
    }
};

template <class Allocator, bool Timed>
outcome run_realworld(const settings& chosen) {
    const unsigned threads = chosen.threads;
    const std::uint64_t steps = steps_for(chosen, REALWORLD_STEPS_FULL, REALWORLD_STEPS_QUICK);
    auto* tables = static_cast<void**>(sys::scratch(threads * REALWORLD_SLOTS * sizeof(void*)));
    realworld_member* members =
        tables == nullptr ? nullptr : make_members<realworld_member>(threads, [&](unsigned i) {
            return realworld_member(tables + i * REALWORLD_SLOTS, steps, thread_seed(chosen.seed, i));
        });
    return run_crew<realworld_member, Allocator, Timed>(chosen, members, threads);
}

}  // namespace bench
