// realworld-N: every thread keeps a working set of a few thousand live
// blocks, most of them small with a long tail of sizes, and a few dozen
// short-lived ones. Most steps replace a short-lived block, some a
// long-lived one; now and then a quarter of the working set is released at
// once and built up again. Every thread takes the same number of steps.
#pragma once

#include <cstdint>

#include "bench/harness/block_stamp.h"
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

struct realworld_town : team {
    using team::team;

    std::uint64_t steps = 0;  // per thread
    std::uint32_t seed = 0;
    void** tables = nullptr;  // REALWORLD_SLOTS per thread: the long-lived, then the short-lived
};

// Releases a run of the long-lived blocks and allocates them again; the
// operations done, or 0 on failure.
template <class Calls>
std::uint64_t burst_of_releases(void** long_lived, xorshift& random, Calls& calls, realworld_town& town) {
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

template <class Allocator, bool Timed>
void realworld_member(unsigned index, void* context) {
    auto& town = *static_cast<realworld_town*>(context);
    caller<Allocator, Timed> calls(town.histogram(index));
    xorshift random(thread_seed(town.seed, index));
    void** long_lived = town.tables + index * REALWORLD_SLOTS;
    void** short_lived = long_lived + REALWORLD_LONG_SLOTS;
    if (!fill_blocks<Allocator>(long_lived, REALWORLD_SLOTS, realworld_size, random)) {
        town.fail("out-of-memory");
    }
    town.start.arrive();
    std::uint64_t done = 0;
    for (std::uint64_t step = 0; step < town.steps && !town.failed(); ++step) {
        if (random.below(REALWORLD_BURST_ODDS) == 0) {
            done += burst_of_releases(long_lived, random, calls, town);
            continue;
        }
        void*& slot = random.below(100) < REALWORLD_SHORT_PERCENT
                          ? short_lived[random.below(REALWORLD_SHORT_SLOTS)]
                          : long_lived[random.below(REALWORLD_LONG_SLOTS)];
        const char* error = replace_block(slot, realworld_size(random), calls);
        if (error != nullptr) {
            town.fail(error);
            slot = nullptr;
        }
        done += 2;
    }
    town.operations.fetch_add(done);
    town.finish.arrive();
    release_blocks<Allocator>(long_lived, REALWORLD_SLOTS);
}

template <class Allocator, bool Timed>
outcome run_realworld(const settings& chosen) {
    const unsigned threads = chosen.threads;
    realworld_town town(threads, histograms_for<Timed>(threads));
    town.steps = steps_for(chosen, REALWORLD_STEPS_FULL, REALWORLD_STEPS_QUICK);
    town.seed = chosen.seed;
    town.tables = static_cast<void**>(sys::scratch(threads * REALWORLD_SLOTS * sizeof(void*)));
    const bool ready = town.tables != nullptr && (!Timed || town.histograms != nullptr);
    return run_team<Allocator>(town, realworld_member<Allocator, Timed>, &town,
                               ready ? nullptr : "no-scratch");
}

}  // namespace bench
