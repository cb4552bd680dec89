// shortlived-N: every thread allocates a small burst of blocks, writes
// them, checks and releases them at once, over and over; about one
// allocation in a thousand is a large block (64 KiB to 1 MiB), which the
// heap maps on its own. Every thread makes the same number of allocations.
#pragma once

#include <cstdint>

#include "bench/harness/block_stamp.h"
#include "bench/harness/crew.h"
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

// One thread's part: bursts until it has made its allocations.
struct shortlived_member : plain_member {
    std::uint64_t allocations;
    xorshift random;
    std::uint64_t made = 0;
    void* burst[SHORTLIVED_BURST_MAX] = {};

    shortlived_member(std::uint64_t total, std::uint32_t seed) : allocations(total), random(seed) {}

    template <class Allocator>
    bool prepare(team&) {
        return true;
    }

    // One burst: allocated and stamped, then checked and released.
    template <class Calls>
    pace step(Calls& calls, team& members) {
        if (made == allocations) {
            return pace::done;
        }
        const std::uint64_t left = allocations - made;
        const std::uint32_t drawn = 1 + random.below(SHORTLIVED_BURST_MAX);
        const auto count = static_cast<std::uint32_t>(left < drawn ? left : drawn);
        std::uint32_t held = 0;
        for (; held < count; ++held) {
            const std::uint32_t size = shortlived_size(random);
            burst[held] = calls.allocate(size);
            if (burst[held] == nullptr) {
                members.fail("out-of-memory");
                break;
            }
            stamp(burst[held], size);
        }
        made += held;
        for (std::uint32_t i = 0; i < held; ++i) {
            if (!stamp_intact(burst[i])) {
                members.fail("corrupt-block");
                continue;
            }
            calls.release(burst[i]);
        }
        return made == allocations || held < count ? pace::done : pace::more;
    }

    std::uint64_t operations() const { return 2 * made; }

    template <class Allocator>
    void release(team&) {}
};

template <class Allocator, bool Timed>
outcome run_shortlived(const settings& chosen) {
    const unsigned threads = chosen.threads;
    const std::uint64_t allocations = steps_for(chosen, SHORTLIVED_STEPS_FULL, SHORTLIVED_STEPS_QUICK);
    shortlived_member* members = make_members<shortlived_member>(
        threads, [&](unsigned i) { return shortlived_member(allocations, thread_seed(chosen.seed, i)); });
    return run_crew<shortlived_member, Allocator, Timed>(chosen, members, threads);
}

}  // namespace bench
