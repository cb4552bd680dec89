#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "bench/harness/allocators.h"
#include "bench/harness/block_stamp.h"
#include "bench/harness/latency.h"
#include "bench/harness/workloads_chain.h"
#include "bench/harness/workloads_realworld.h"
#include "bench/harness/workloads_server.h"
#include "bench/harness/workloads_shortlived.h"
#include "bench/harness/workloads_threads.h"

namespace {

using bench::latency_histogram;
using bench::outcome;
using bench::settings;

TEST(LatencyHistogram, PercentileIsTheUpperEdgeOfItsBucket) {
    struct sample {
        std::uint64_t value;
        std::uint64_t edge;  // upper edge of the value's bucket
    };
    const sample cases[] = {{0, 1}, {3, 4}, {4, 5}, {7, 8}, {8, 10}, {9, 10}, {100, 112}, {1000, 1024}};
    for (const sample& one : cases) {
        latency_histogram histogram;
        latency_histogram other;
        histogram.add(one.value);
        other.add(one.value + 1);
        other.merge(histogram);
        EXPECT_EQ(histogram.calls(), 1u);
        EXPECT_EQ(other.calls(), 2u);
        // Never above the largest value seen: a single value reads as itself.
        EXPECT_EQ(histogram.percentile(0.5), one.value) << one.value;
        histogram.add(2 * one.edge);
        EXPECT_EQ(histogram.percentile(0.4), one.edge) << one.value;
    }
}

TEST(LatencyHistogram, SplitsCallsAtTheFraction) {
    latency_histogram histogram;
    for (std::uint64_t value = 1; value <= 1000; ++value) {
        histogram.add(value);
    }
    EXPECT_EQ(histogram.max(), 1000u);
    const std::uint64_t median = histogram.percentile(0.5);
    EXPECT_GE(median, 500u);
    EXPECT_LE(median, 625u);
    const std::uint64_t tail = histogram.percentile(0.99);
    EXPECT_GE(tail, 990u);
    EXPECT_LE(tail, 1000u);
    EXPECT_EQ(histogram.percentile(1.0), 1000u);
}

TEST(BlockStamp, DetectsAChangeAtEitherEnd) {
    const std::uint32_t sizes[] = {8, 11, 12, 13, 100, 4096};
    alignas(8) static unsigned char block[4096];
    for (const std::uint32_t size : sizes) {
        std::memset(block, 0, sizeof block);
        bench::stamp(block, size);
        EXPECT_TRUE(bench::stamp_intact(block)) << size;
        block[0] ^= 1;
        EXPECT_FALSE(bench::stamp_intact(block)) << size;
        block[0] ^= 1;
        block[5] ^= 1;
        EXPECT_FALSE(bench::stamp_intact(block)) << size;
        block[5] ^= 1;
        // The last byte is checked when it lies in the header or in the tail copy.
        const bool last_checked = size <= 2 * sizeof(std::uint32_t) || size >= bench::STAMP_TAIL_FROM;
        block[size - 1] ^= 1;
        EXPECT_EQ(bench::stamp_intact(block), !last_checked) << size;
    }
}

TEST(BlockStamp, AStampDoesNotMatchAnotherAddress) {
    alignas(8) static unsigned char blocks[64];
    bench::stamp(blocks, 16);
    std::memcpy(blocks + 32, blocks, 16);
    EXPECT_FALSE(bench::stamp_intact(blocks + 32));
}

// Hands out blocks that overlap: each starts 8 bytes after the one before.
struct cramped_allocator {
    static constexpr std::uint32_t BYTES = 64u << 20;
    static inline unsigned char* arena = nullptr;
    static inline std::atomic<std::uint32_t> next{0};

    static void* allocate(std::uint32_t size) {
        const std::uint32_t at = next.fetch_add(8);
        if (at + size > BYTES) {
            return nullptr;
        }
        return arena + at;
    }
    static void release(void*) {}
};

using workload = outcome (*)(const settings&);

struct family {
    const char* name;
    workload plain;
    workload timed;
    workload cramped;
    // The operations a run of so many steps on so many threads counts; 0:
    // not fixed by the counts alone (realworld's bursts).
    std::uint64_t (*expected)(std::uint64_t steps, unsigned threads);
};

using c = bench::c_allocator;

const family FAMILIES[] = {
    {"server", bench::run_server<c, false>, bench::run_server<c, true>,
     bench::run_server<cramped_allocator, false>,
     [](std::uint64_t steps, unsigned threads) {
         return 2 * (steps / bench::SERVER_ROUNDS) * bench::SERVER_ROUNDS * threads;
     }},
    {"shortlived", bench::run_shortlived<c, false>, bench::run_shortlived<c, true>,
     bench::run_shortlived<cramped_allocator, false>,
     [](std::uint64_t steps, unsigned threads) { return 2 * steps * threads; }},
    {"chain", bench::run_chain<c, false>, bench::run_chain<c, true>,
     bench::run_chain<cramped_allocator, false>,
     [](std::uint64_t steps, unsigned threads) { return 2 * steps * (threads > 1 ? threads - 1 : 1); }},
    {"realworld", bench::run_realworld<c, false>, bench::run_realworld<c, true>,
     bench::run_realworld<cramped_allocator, false>,
     [](std::uint64_t, unsigned) { return std::uint64_t{0}; }},
};

constexpr std::uint64_t STEPS = 6'000;
constexpr unsigned THREAD_COUNTS[] = {1, 3};

settings chosen_for(unsigned threads, bool timed) {
    settings chosen;
    chosen.steps = STEPS;
    chosen.threads = threads;
    chosen.timed = timed;
    return chosen;
}

TEST(ThreadWorkloads, CountTheirOperationsAndMeasureProcessorTime) {
    for (const family& one : FAMILIES) {
        for (const unsigned threads : THREAD_COUNTS) {
            const outcome result = one.plain(chosen_for(threads, false));
            ASSERT_EQ(result.error, nullptr) << one.name << " " << threads;
            EXPECT_EQ(result.threads, threads);
            const std::uint64_t expected = one.expected(STEPS, threads);
            if (expected != 0) {
                EXPECT_EQ(result.operations, expected) << one.name << " " << threads;
            } else {
                EXPECT_GE(result.operations, 2 * STEPS * threads) << one.name << " " << threads;
            }
            EXPECT_GT(result.elapsed_ns, 0u);
            EXPECT_GE(result.cpu_ns, 0);
            EXPECT_EQ(result.latency.calls, 0u);
        }
    }
}

TEST(ThreadWorkloads, TimedRunsTimeEveryCountedCall) {
    for (const family& one : FAMILIES) {
        const outcome result = one.timed(chosen_for(2, true));
        ASSERT_EQ(result.error, nullptr) << one.name;
        EXPECT_EQ(result.latency.calls, result.operations) << one.name;
        EXPECT_GT(result.latency.max_ns, 0.0) << one.name;
        EXPECT_LE(result.latency.p50_ns, result.latency.p99_ns) << one.name;
        EXPECT_LE(result.latency.p99_ns, result.latency.max_ns) << one.name;
    }
}

TEST(ThreadWorkloads, ReportOverlappingBlocks) {
    cramped_allocator::arena = static_cast<unsigned char*>(bench::sys::scratch(cramped_allocator::BYTES));
    ASSERT_NE(cramped_allocator::arena, nullptr);
    for (const family& one : FAMILIES) {
        for (const unsigned threads : THREAD_COUNTS) {
            cramped_allocator::next = 0;
            const outcome result = one.cramped(chosen_for(threads, false));
            ASSERT_NE(result.error, nullptr) << one.name << " " << threads;
            EXPECT_STREQ(result.error, "corrupt-block") << one.name << " " << threads;
        }
    }
}

TEST(ThreadWorkloads, ChurnOnThreadsKeepsItsCount) {
    settings chosen;
    chosen.steps = STEPS;
    const outcome result = bench::run_threads_4<c, false>(chosen);
    ASSERT_EQ(result.error, nullptr);
    EXPECT_EQ(result.threads, 4u);
    EXPECT_EQ(result.operations, 2 * STEPS * 4);
    chosen.timed = true;
    const outcome timed = bench::run_threads_4<c, true>(chosen);
    ASSERT_EQ(timed.error, nullptr);
    EXPECT_EQ(timed.latency.calls, timed.operations);
}

}  // namespace
