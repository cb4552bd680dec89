// shortlived-N: every thread allocates a small burst of blocks, writes
// them, checks and releases them at once, over and over; about one
// allocation in a thousand is a large block (64 KiB to 1 MiB), which the
// heap maps on its own. Every thread makes the same number of allocations.
#pragma once

#include <cstdint>

#include "bench/harness/block_stamp.h"
#include "bench/harness/team.h"

namespace bench {

inline constexpr std::uint32_t SHORTLIVED_BURST_MAX = 8;
inline constexpr std::uint32_t SHORTLIVED_LARGE_ODDS = 1000;
inline constexpr std::uint32_t SHORTLIVED_LARGE_MIN = 64u << 10;
inline constexpr std::uint32_t SHORTLIVED_LARGE_MAX = 1u << 20;
inline constexpr std::uint64_t SHORTLIVED_STEPS_FULL = 500'000;
inline constexpr std::uint64_t SHORTLIVED_STEPS_QUICK = 20'000;

inline std::uint32_t shortlived_size(xorshift& random) {
    if (random.below(SHORTLIVED_LARGE_ODDS) == 0) {
        return random.between(SHORTLIVED_LARGE_MIN, SHORTLIVED_LARGE_MAX);
    }
    return small_size(random);
}

struct shortlived_crowd : team {
    using team::team;

    std::uint64_t allocations = 0;  // per thread
    std::uint32_t seed = 0;
};

template <class Allocator, bool Timed>
void shortlived_member(unsigned index, void* context) {
    auto& crowd = *static_cast<shortlived_crowd*>(context);
    caller<Allocator, Timed> calls(crowd.histogram(index));
    xorshift random(thread_seed(crowd.seed, index));
    void* burst[SHORTLIVED_BURST_MAX];
    crowd.start.arrive();
    std::uint64_t made = 0;
    while (made < crowd.allocations && !crowd.failed()) {
        const std::uint64_t left = crowd.allocations - made;
        const std::uint32_t drawn = 1 + random.below(SHORTLIVED_BURST_MAX);
        const auto count = static_cast<std::uint32_t>(left < drawn ? left : drawn);
        std::uint32_t held = 0;
        for (; held < count; ++held) {
            const std::uint32_t size = shortlived_size(random);
            burst[held] = calls.allocate(size);
            if (burst[held] == nullptr) {
                crowd.fail("out-of-memory");
                break;
            }
            stamp(burst[held], size);
        }
        made += held;
        for (std::uint32_t i = 0; i < held; ++i) {
            if (!stamp_intact(burst[i])) {
                crowd.fail("corrupt-block");
                continue;
            }
            calls.release(burst[i]);
        }
    }
    crowd.operations.fetch_add(2 * made);
    crowd.finish.arrive();
}

template <class Allocator, bool Timed>
outcome run_shortlived(const settings& chosen) {
    const unsigned threads = chosen.threads;
    shortlived_crowd crowd(threads, histograms_for<Timed>(threads));
    crowd.allocations = steps_for(chosen, SHORTLIVED_STEPS_FULL, SHORTLIVED_STEPS_QUICK);
    crowd.seed = chosen.seed;
    const bool ready = !Timed || crowd.histograms != nullptr;
    return run_team<Allocator>(crowd, shortlived_member<Allocator, Timed>, &crowd,
                               ready ? nullptr : "no-scratch");
}

}  // namespace bench
