// The single-threaded workloads: pair, the two churns, large blocks and the
// build-up of a big heap. Each takes its own tables from scratch memory,
// marks the start of measuring, and releases every block before it returns.
#pragma once

#include <cstdint>

#include "bench/harness/workload_support.h"

namespace bench {

inline constexpr std::uint32_t PAIR_SIZE = 32;
inline constexpr std::uint32_t CHURN_SMALL_LIVE = 4096;
inline constexpr std::uint32_t CHURN_MIXED_LIVE = 16384;
inline constexpr std::uint32_t LARGE_LIVE = 4;
inline constexpr std::uint32_t LARGE_MIN = 256u << 10;
inline constexpr std::uint32_t LARGE_MAX = 4u << 20;
inline constexpr std::uint64_t BUILD_UP_BYTES_FULL = 256ull << 20;
inline constexpr std::uint64_t BUILD_UP_BYTES_QUICK = 16ull << 20;
inline constexpr unsigned BUILD_UP_ROUNDS = 3;

// One 32-byte block allocated and released, over and over.
template <class Allocator>
outcome run_pair(const settings& chosen) {
    outcome result;
    const std::uint64_t pairs = steps_for(chosen, 10'000'000, 200'000);
    begin_measuring<Allocator>(result);
    const std::uint64_t start = sys::now_ns();
    for (std::uint64_t i = 0; i < pairs; ++i) {
        void* block = Allocator::allocate(PAIR_SIZE);
        if (block == nullptr) {
            result.error = "out-of-memory";
            return result;
        }
        touch(block, PAIR_SIZE);
        Allocator::release(block);
    }
    result.elapsed_ns = sys::now_ns() - start;
    result.operations = 2 * pairs;
    return result;
}

// A window of live blocks; each step releases a random one and allocates a
// new one in its place. Only the steps are timed: filling and draining the
// window are not, but their memory counts.
template <class Allocator>
bool churn_steps(std::uint32_t live, std::uint64_t steps, std::uint32_t (*draw)(xorshift&), xorshift& random,
                 void** blocks, outcome& result) {
    for (std::uint32_t i = 0; i < live; ++i) {
        const std::uint32_t size = draw(random);
        blocks[i] = Allocator::allocate(size);
        if (blocks[i] == nullptr) {
            return false;
        }
        touch(blocks[i], size);
    }
    const std::uint64_t start = sys::now_ns();
    for (std::uint64_t step = 0; step < steps; ++step) {
        const std::uint32_t slot = random.below(live);
        Allocator::release(blocks[slot]);
        const std::uint32_t size = draw(random);
        blocks[slot] = Allocator::allocate(size);
        if (blocks[slot] == nullptr) {
            return false;
        }
        touch(blocks[slot], size);
    }
    result.elapsed_ns = sys::now_ns() - start;
    result.operations = 2 * steps;
    for (std::uint32_t i = 0; i < live; ++i) {
        Allocator::release(blocks[i]);
    }
    return true;
}

template <class Allocator>
outcome run_churn(const settings& chosen, std::uint32_t live, std::uint64_t steps,
                  std::uint32_t (*draw)(xorshift&)) {
    outcome result;
    auto* blocks = static_cast<void**>(sys::scratch(live * sizeof(void*)));
    if (blocks == nullptr) {
        result.error = "no-scratch";
        return result;
    }
    xorshift random(chosen.seed);
    begin_measuring<Allocator>(result);
    if (!churn_steps<Allocator>(live, steps, draw, random, blocks, result)) {
        result.error = "out-of-memory";
    }
    return result;
}

inline std::uint32_t large_size(xorshift& random) { return random.between(LARGE_MIN, LARGE_MAX); }

template <class Allocator>
outcome run_churn_small(const settings& chosen) {
    return run_churn<Allocator>(chosen, CHURN_SMALL_LIVE, steps_for(chosen, 5'000'000, 200'000), small_size);
}

template <class Allocator>
outcome run_churn_mixed(const settings& chosen) {
    return run_churn<Allocator>(chosen, CHURN_MIXED_LIVE, steps_for(chosen, 2'000'000, 100'000), mixed_size);
}

template <class Allocator>
outcome run_large(const settings& chosen) {
    return run_churn<Allocator>(chosen, LARGE_LIVE, steps_for(chosen, 1'000, 50), large_size);
}

// Mixed blocks allocated until their sizes add up to the target, then
// released in a random order; three rounds, each with its own order. The
// sizes and orders are drawn before measuring starts.
template <class Allocator>
outcome run_build_up(const settings& chosen) {
    outcome result;
    const std::uint64_t target = chosen.steps != 0 ? chosen.steps
                                 : chosen.quick    ? BUILD_UP_BYTES_QUICK
                                                   : BUILD_UP_BYTES_FULL;
    // A first pass with a copy of the generator counts the blocks.
    xorshift random(chosen.seed);
    xorshift counting = random;
    std::uint32_t count = 0;
    for (std::uint64_t total = 0; total < target; ++count) {
        total += mixed_size(counting);
    }
    auto* sizes = static_cast<std::uint32_t*>(sys::scratch(count * sizeof(std::uint32_t)));
    auto* orders = static_cast<std::uint32_t*>(sys::scratch(BUILD_UP_ROUNDS * count * sizeof(std::uint32_t)));
    auto* blocks = static_cast<void**>(sys::scratch(count * sizeof(void*)));
    if (sizes == nullptr || orders == nullptr || blocks == nullptr) {
        result.error = "no-scratch";
        return result;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        sizes[i] = mixed_size(random);
    }
    for (unsigned round = 0; round < BUILD_UP_ROUNDS; ++round) {
        std::uint32_t* order = orders + round * count;
        for (std::uint32_t i = 0; i < count; ++i) {
            order[i] = i;
        }
        for (std::uint32_t i = count - 1; i > 0; --i) {
            const std::uint32_t j = random.below(i + 1);
            const std::uint32_t swapped = order[i];
            order[i] = order[j];
            order[j] = swapped;
        }
    }
    begin_measuring<Allocator>(result);
    const std::uint64_t start = sys::now_ns();
    for (unsigned round = 0; round < BUILD_UP_ROUNDS; ++round) {
        for (std::uint32_t i = 0; i < count; ++i) {
            blocks[i] = Allocator::allocate(sizes[i]);
            if (blocks[i] == nullptr) {
                result.error = "out-of-memory";
                return result;
            }
            touch(blocks[i], sizes[i]);
        }
        const std::uint32_t* order = orders + round * count;
        for (std::uint32_t i = 0; i < count; ++i) {
            Allocator::release(blocks[order[i]]);
        }
    }
    result.elapsed_ns = sys::now_ns() - start;
    result.operations = 2ull * BUILD_UP_ROUNDS * count;
    return result;
}

}  // namespace bench
