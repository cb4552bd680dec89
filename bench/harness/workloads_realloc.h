// The growth loops: one block resized up to 20 MiB in equal steps, as a
// program that appends to a buffer does. They need realloc, so they run
// against malloc-family allocators only (VellumNew through its preload
// library).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "bench/harness/workload_support.h"

namespace bench {

inline constexpr std::uint32_t GROWTH_TARGET_FULL = 20u << 20;
inline constexpr std::uint32_t GROWTH_TARGET_QUICK = 2u << 20;
inline constexpr std::uint32_t GROWTH_STEP_SMALL = 1000;
inline constexpr std::uint32_t GROWTH_STEP_LARGE = 16u << 10;
// Each loop runs a few times, so that the short one times more than a
// clock tick's worth of work.
inline constexpr unsigned GROWTH_ROUNDS = 3;

// Every resize is one operation; the final release is not timed. Each step
// writes the last byte of the block, as an append would.
template <class Allocator>
outcome run_growth(const settings& chosen, std::uint32_t step) {
    outcome result;
    const std::uint32_t target = chosen.steps != 0 ? static_cast<std::uint32_t>(chosen.steps)
                                 : chosen.quick    ? GROWTH_TARGET_QUICK
                                                   : GROWTH_TARGET_FULL;
    begin_measuring<Allocator>(result);
    std::uint64_t elapsed = 0;
    for (unsigned round = 0; round < GROWTH_ROUNDS; ++round) {
        void* block = nullptr;
        const std::uint64_t start = sys::now_ns();
        for (std::uint32_t size = step; size <= target; size += step) {
            void* grown = std::realloc(block, size);
            if (grown == nullptr) {
                std::free(block);
                result.error = "out-of-memory";
                return result;
            }
            block = grown;
            static_cast<volatile unsigned char*>(block)[size - 1] = 1;
            ++result.operations;
        }
        elapsed += sys::now_ns() - start;
        std::free(block);
    }
    result.elapsed_ns = elapsed;
    return result;
}

template <class Allocator>
outcome run_realloc_1k(const settings& chosen) {
    return run_growth<Allocator>(chosen, GROWTH_STEP_SMALL);
}

template <class Allocator>
outcome run_realloc_16k(const settings& chosen) {
    return run_growth<Allocator>(chosen, GROWTH_STEP_LARGE);
}

}  // namespace bench
