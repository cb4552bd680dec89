#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/harness/allocators.h"
#include "bench/harness/block_stamp.h"
#include "bench/harness/block_table.h"
#include "bench/harness/index_stamp.h"
#include "bench/harness/largest_block.h"
#include "bench/harness/latency.h"
#include "bench/harness/workloads_chain.h"
#include "bench/harness/workloads_realworld.h"
#include "bench/harness/workloads_server.h"
#include "bench/harness/workloads_shortlived.h"
#include "bench/harness/workloads_threads.h"
#include "bench/harness/workloads_turnover.h"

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

TEST(IndexStamp, DetectsAChangedEndWordOrAnotherSlot) {
    const std::uint32_t sizes[] = {8, 9, 16, 255, 4096};
    alignas(8) static unsigned char block[4096];
    constexpr std::uint32_t INDEX = 77;
    for (const std::uint32_t size : sizes) {
        std::memset(block, 0, sizeof block);
        bench::index_stamp(block, INDEX, size);
        EXPECT_TRUE(bench::index_stamp_intact(block, INDEX, size)) << size;
        EXPECT_FALSE(bench::index_stamp_intact(block, INDEX + 1, size)) << size;
        for (const std::uint32_t at : {0u, 3u, size - 4, size - 1}) {
            block[at] ^= 0x10;
            EXPECT_FALSE(bench::index_stamp_intact(block, INDEX, size)) << size << " byte " << at;
            block[at] ^= 0x10;
        }
        // The words between the ends are not the stamp's.
        if (size > 8) {
            block[4] ^= 0x10;
            EXPECT_TRUE(bench::index_stamp_intact(block, INDEX, size)) << size;
        }
    }
}

TEST(LargestBlock, NarrowsToTheLargestGrantedSize) {
    const std::uint64_t limits[] = {0, 1, 4095, 4096, (1ull << 31) - 1, 1ull << 31, bench::REQUEST_LIMIT - 1};
    for (const std::uint64_t limit : limits) {
        bench::probe_state state{0, bench::REQUEST_LIMIT, 0};
        unsigned asked = 0;
        bench::narrow(state, [&](std::uint64_t size) {
            ++asked;
            return size <= limit;
        });
        EXPECT_EQ(state.accepted, limit);
        EXPECT_EQ(state.refused, limit + 1);
        EXPECT_EQ(state.probing, 0u);
        EXPECT_LE(asked, 32u) << limit;
    }
}

// Grants requests up to GRANTED from one static block, refuses larger ones
// and dies (as an allocator that crashes on huge requests) from DIES_FROM.
template <std::uint64_t GRANTED, std::uint64_t DIES_FROM>
struct dying_allocator {
    static inline unsigned char block[16];
    static void* allocate(std::uint32_t size) {
        if (size >= DIES_FROM) {
            std::abort();
        }
        return size <= GRANTED ? block : nullptr;
    }
    static void release(void*) {}
};

TEST(LargestBlock, ACrashOfTheProbingCopyCountsAsARefusal) {
    auto* state = static_cast<bench::probe_state*>(bench::sys::shared_scratch(sizeof(bench::probe_state)));
    ASSERT_NE(state, nullptr);
    struct probe_case {
        const char* name;
        bench::largest_block (*probe)(bench::probe_state&);
        std::uint64_t bytes;
        bool crashed;
    };
    const probe_case cases[] = {
        {"never dies", bench::probe_largest<dying_allocator<5000, bench::REQUEST_LIMIT>>, 5000, false},
        {"dies far above", bench::probe_largest<dying_allocator<5000, 1u << 30>>, 5000, true},
        {"dies just above", bench::probe_largest<dying_allocator<5000, 5001>>, 5000, true},
        {"dies on every request", bench::probe_largest<dying_allocator<0, 1>>, 0, true},
    };
    for (const probe_case& one : cases) {
        const bench::largest_block found = one.probe(*state);
        EXPECT_EQ(found.bytes, one.bytes) << one.name;
        EXPECT_EQ(found.crashed, one.crashed) << one.name;
    }
}

// Grants LIMIT requests from the C library's malloc, then refuses.
struct limited_allocator {
    static constexpr unsigned LIMIT = 100;
    static inline unsigned granted = 0;
    static void* allocate(std::uint32_t size) { return granted++ < LIMIT ? std::malloc(size) : nullptr; }
    static void release(void* block) { std::free(block); }
};

std::uint32_t sixteen_bytes(bench::xorshift&) { return 16; }

TEST(BlockTable, StopsAtTheFirstRefusalAndRefillsVacantSlots) {
    bench::xorshift random(1);
    // One slot more than the first fill takes: a refill that did not reuse
    // the vacant slots would run out of table.
    bench::block_table table(limited_allocator::LIMIT + 1);
    ASSERT_TRUE(table.ready());
    limited_allocator::granted = 0;
    EXPECT_EQ(table.fill<limited_allocator>(sixteen_bytes, random, ~0ull),
              bench::block_table::fill_end::refused);
    EXPECT_EQ(table.live_bytes(), 16u * limited_allocator::LIMIT);
    std::uint64_t freed = 0;
    ASSERT_TRUE(table.release_half<limited_allocator>(random, freed));
    EXPECT_GT(freed, 0u);
    EXPECT_EQ(table.live_bytes() + freed, 16u * limited_allocator::LIMIT);
    // Refilled blocks take the vacant slots and carry their slots' stamps.
    limited_allocator::granted = 0;
    EXPECT_EQ(table.fill<limited_allocator>(sixteen_bytes, random, 16u * limited_allocator::LIMIT),
              bench::block_table::fill_end::reached);
    ASSERT_TRUE(table.release_all<limited_allocator>());

    bench::block_table small(2);
    ASSERT_TRUE(small.ready());
    limited_allocator::granted = 0;
    EXPECT_EQ(small.fill<limited_allocator>(sixteen_bytes, random, ~0ull),
              bench::block_table::fill_end::table_full);
    EXPECT_TRUE(small.release_all<limited_allocator>());
}

// The C library's malloc, keeping the last block it handed out.
struct recording_allocator {
    static inline unsigned char* last = nullptr;
    static void* allocate(std::uint32_t size) {
        last = static_cast<unsigned char*>(std::malloc(size));
        return last;
    }
    static void release(void* block) { std::free(block); }
};

TEST(BlockTable, ReleaseStopsAtABlockWhoseEndWordChanged) {
    constexpr std::uint64_t BYTES = 160;
    for (const bool at_end : {false, true}) {
        bench::xorshift random(1);
        bench::block_table table(64);
        ASSERT_TRUE(table.ready());
        ASSERT_EQ(table.fill<recording_allocator>(sixteen_bytes, random, BYTES),
                  bench::block_table::fill_end::reached);
        recording_allocator::last[at_end ? 15 : 0] ^= 1;
        EXPECT_FALSE(table.release_all<recording_allocator>()) << at_end;
        recording_allocator::last[at_end ? 15 : 0] ^= 1;
        EXPECT_TRUE(table.release_all<recording_allocator>()) << at_end;
    }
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

// Counts every call and the bytes asked for, over a whole run.
struct counting_allocator {
    static inline std::atomic<std::uint64_t> allocations{0};
    static inline std::atomic<std::uint64_t> releases{0};
    static inline std::atomic<std::uint64_t> bytes{0};

    static void reset() {
        allocations = 0;
        releases = 0;
        bytes = 0;
    }
    static void* allocate(std::uint32_t size) {
        ++allocations;
        bytes += size;
        return std::malloc(size);
    }
    static void release(void* block) {
        ++releases;
        std::free(block);
    }
};

using workload = outcome (*)(const settings&);

struct family {
    const char* name;
    workload plain;
    workload timed;
    workload counted;
    workload cramped;  // null: the workload does not check its blocks
    // The operations a run of so many steps on so many threads counts; 0:
    // not fixed by the counts alone (realworld's bursts).
    std::uint64_t (*expected)(std::uint64_t steps, unsigned threads);
};

using c = bench::c_allocator;
using counted = counting_allocator;
using cramped = cramped_allocator;

std::uint64_t two_per_step(std::uint64_t steps, unsigned threads) { return 2 * steps * threads; }

const family FAMILIES[] = {
    {"threads", bench::run_threads<c, false>, bench::run_threads<c, true>, bench::run_threads<counted, false>,
     nullptr, two_per_step},
    {"churn1024", bench::run_churn_1024<c, false>, bench::run_churn_1024<c, true>,
     bench::run_churn_1024<counted, false>, nullptr, two_per_step},
    {"server", bench::run_server<c, false>, bench::run_server<c, true>, bench::run_server<counted, false>,
     bench::run_server<cramped, false>,
     [](std::uint64_t steps, unsigned threads) {
         return 2 * (steps / bench::SERVER_ROUNDS) * bench::SERVER_ROUNDS * threads;
     }},
    {"shortlived", bench::run_shortlived<c, false>, bench::run_shortlived<c, true>,
     bench::run_shortlived<counted, false>, bench::run_shortlived<cramped, false>, two_per_step},
    {"chain", bench::run_chain<c, false>, bench::run_chain<c, true>, bench::run_chain<counted, false>,
     bench::run_chain<cramped, false>,
     [](std::uint64_t steps, unsigned threads) { return 2 * steps * (threads > 1 ? threads - 1 : 1); }},
    {"realworld", bench::run_realworld<c, false>, bench::run_realworld<c, true>,
     bench::run_realworld<counted, false>, bench::run_realworld<cramped, false>,
     [](std::uint64_t, unsigned) { return std::uint64_t{0}; }},
    {"turnover", bench::run_turnover<c, false>, bench::run_turnover<c, true>,
     bench::run_turnover<counted, false>, bench::run_turnover<cramped, false>,
     [](std::uint64_t steps, unsigned threads) { return 2 * steps * bench::TURNOVER_WORKERS * threads; }},
};

constexpr std::uint64_t STEPS = 6'000;
constexpr unsigned THREAD_COUNTS[] = {1, 3};

settings chosen_for(unsigned threads, bool timed, bool floor = false) {
    settings chosen;
    chosen.steps = STEPS;
    chosen.threads = threads;
    chosen.timed = timed;
    chosen.floor = floor;
    return chosen;
}

TEST(ThreadWorkloads, CountTheirOperationsAndMeasureProcessorTime) {
    for (const family& one : FAMILIES) {
        for (const unsigned threads : THREAD_COUNTS) {
            for (const bool floor : {false, true}) {
                const outcome result = one.plain(chosen_for(threads, false, floor));
                ASSERT_EQ(result.error, nullptr) << one.name << " " << threads << " floor " << floor;
                EXPECT_EQ(result.threads, floor ? 1u : threads);
                EXPECT_EQ(result.floor_of, floor ? threads : 0u);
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
}

// The floor makes the same calls for the same sizes as the threads, set-up
// and release included, and counts the same operations: every member's
// choices come from its own generator, whatever the order of the steps.
TEST(ThreadWorkloads, FloorDoesTheThreadsWork) {
    for (const family& one : FAMILIES) {
        for (const unsigned threads : {2u, 5u}) {
            std::uint64_t calls[2][3] = {};
            std::uint64_t operations[2] = {};
            for (const bool floor : {false, true}) {
                counting_allocator::reset();
                const outcome result = one.counted(chosen_for(threads, false, floor));
                ASSERT_EQ(result.error, nullptr) << one.name << " " << threads << " floor " << floor;
                operations[floor] = result.operations;
                calls[floor][0] = counting_allocator::allocations;
                calls[floor][1] = counting_allocator::releases;
                calls[floor][2] = counting_allocator::bytes;
                // Every block is released by the end; the warm-up pair is counted too.
                EXPECT_EQ(calls[floor][0], calls[floor][1]) << one.name << " " << threads;
                EXPECT_GE(2 * calls[floor][0], result.operations) << one.name << " " << threads;
            }
            EXPECT_EQ(operations[0], operations[1]) << one.name << " " << threads;
            for (unsigned i = 0; i < 3; ++i) {
                EXPECT_EQ(calls[0][i], calls[1][i]) << one.name << " " << threads << " count " << i;
            }
        }
    }
}

TEST(ThreadWorkloads, TimedRunsTimeEveryCountedCall) {
    for (const family& one : FAMILIES) {
        for (const bool floor : {false, true}) {
            const outcome result = one.timed(chosen_for(2, true, floor));
            ASSERT_EQ(result.error, nullptr) << one.name;
            EXPECT_EQ(result.latency.calls, result.operations) << one.name;
            EXPECT_GT(result.latency.max_ns, 0.0) << one.name;
            EXPECT_LE(result.latency.p50_ns, result.latency.p99_ns) << one.name;
            EXPECT_LE(result.latency.p99_ns, result.latency.max_ns) << one.name;
        }
    }
}

TEST(ThreadWorkloads, ReportOverlappingBlocks) {
    cramped_allocator::arena = static_cast<unsigned char*>(bench::sys::scratch(cramped_allocator::BYTES));
    ASSERT_NE(cramped_allocator::arena, nullptr);
    for (const family& one : FAMILIES) {
        if (one.cramped == nullptr) {
            continue;
        }
        for (const unsigned threads : THREAD_COUNTS) {
            for (const bool floor : {false, true}) {
                cramped_allocator::next = 0;
                const outcome result = one.cramped(chosen_for(threads, false, floor));
                ASSERT_NE(result.error, nullptr) << one.name << " " << threads;
                EXPECT_STREQ(result.error, "corrupt-block") << one.name << " " << threads;
            }
        }
    }
}

// Counts the threads that call it: a thread's first call finds its flag clear.
struct thread_counting_allocator {
    static inline std::atomic<unsigned> threads{0};
    static inline thread_local bool seen = false;

    static void* allocate(std::uint32_t size) {
        if (!seen) {
            seen = true;
            ++threads;
        }
        return std::malloc(size);
    }
    static void release(void* block) { std::free(block); }
};

// Every worker of a turnover table is a new thread: the calling threads are
// the warm-up's, each table's keeper (which fills and finally releases it)
// and its workers; its floor makes every call on one thread.
TEST(ThreadWorkloads, TurnoverHandsEveryTableToNewThreads) {
    constexpr unsigned TABLES = 3;
    thread_counting_allocator::threads = 0;
    const outcome result = bench::run_turnover<thread_counting_allocator, false>(chosen_for(TABLES, false));
    ASSERT_EQ(result.error, nullptr);
    EXPECT_EQ(thread_counting_allocator::threads, 1 + TABLES + TABLES * bench::TURNOVER_WORKERS);
    thread_counting_allocator::threads = 0;
    const outcome floor =
        bench::run_turnover<thread_counting_allocator, false>(chosen_for(TABLES, false, true));
    ASSERT_EQ(floor.error, nullptr);
    EXPECT_EQ(floor.operations, result.operations);
    // The floor's one thread; the warm-up's thread has called before.
    EXPECT_EQ(thread_counting_allocator::threads, 1u);
}

}  // namespace
