// Threads allocating, resizing and releasing at once, many blocks released
// by a thread other than the one that allocated them.
#include <malloc.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

constexpr int THREADS = 8;
constexpr int OPERATIONS = 20000;
// Slots per thread. With 20000 operations on 128 slots, each slot is reused many times, so
// releases and resizes mix with fresh allocations.
constexpr std::size_t HELD = 128;

// A null p marks an empty slot. The seed travels with the block, so whichever thread ends up with
// it can check its contents.
struct block {
    void* p = nullptr;
    std::size_t size = 0;
    unsigned seed = 0;
};

// Blocks handed from one thread to another.
struct exchange {
    // Held for every access to blocks while the worker threads run.
    std::mutex guard;
    std::vector<block> blocks;
};

// Out of 100 draws about one gives 300000 to 399999 bytes, 79 give 1 to 128, and 20 give 1 to
// 8000. The result is never 0, so a null from realloc in work means failure and not a release.
std::size_t random_size(std::mt19937& random) {
    const unsigned kind = random() % 100;
    if (kind == 0) {
        return 300000 + random() % 100000;  // mapped
    }
    return kind < 80 ? random() % 128 + 1 : random() % 8000 + 1;
}

void* random_allocation(std::mt19937& random, std::size_t size) {
    switch (random() % 4) {
        case 0:
            return calloc(1, size);
        case 1:
            // Shifting by 0 to 7 gives the powers of two from 16 to 2048 as alignments.
            return memalign(std::size_t{16} << (random() % 8), size);
        default:
            return malloc(size);
    }
}

// Returns the number of blocks whose contents were found damaged.
int work(unsigned seed, exchange& shared) {
    std::mt19937 random(seed);
    std::vector<block> held(HELD);
    int damaged = 0;
    auto check_and_free = [&](block& b) {
        if (b.p != nullptr) {
            damaged += holds_pattern(b.p, b.size, b.seed) ? 0 : 1;
            free(b.p);
        }
        // Clearing the caller's block through the reference keeps a slot from being freed twice.
        b = block{};
    };
    for (int i = 0; i < OPERATIONS; ++i) {
        block& b = held[random() % HELD];
        const unsigned what = random() % 10;
        // On a filled slot, 0 and 1 resize, 2 and 3 hand the block over, 4 releases a shared
        // block, and 5 to 9 replace the slot's block. On an empty slot, 0 to 3 fall through to the
        // shared release.
        if (what < 2 && b.p != nullptr) {
            const std::size_t size = random_size(random);
            damaged += holds_pattern(b.p, b.size, b.seed) ? 0 : 1;
            void* q = realloc(b.p, size);
            if (q == nullptr) {
                ++damaged;
                // A failed realloc leaves the old block allocated, so the slot keeps it, with its
                // size and seed, for a later release.
                continue;
            }
            const std::size_t kept = b.size < size ? b.size : size;
            damaged += holds_pattern(q, kept, b.seed) ? 0 : 1;
            // Thread seeds are 1 to 8 and i stays below 20000, so multiples of 1000003 never
            // overlap and each fill gets its own pattern seed.
            b = block{q, size, seed * 1000003u + static_cast<unsigned>(i)};
            fill(b.p, b.size, b.seed);
        } else if (what < 4 && b.p != nullptr) {
            std::lock_guard<std::mutex> hold(shared.guard);
            shared.blocks.push_back(b);
            // Ownership has moved to the shared list; leaving the slot filled would release the
            // block twice.
            b = block{};
        } else if (what < 5) {
            block foreign;
            {
                std::lock_guard<std::mutex> hold(shared.guard);
                if (!shared.blocks.empty()) {
                    foreign = shared.blocks.back();
                    shared.blocks.pop_back();
                }
            }
            // Runs after the lock is dropped, so checks and frees in different threads can
            // overlap. If the list was empty, foreign is still null and nothing happens.
            check_and_free(foreign);
        } else {
            check_and_free(b);
            const std::size_t size = random_size(random);
            b = block{random_allocation(random, size), size, seed * 1000003u + static_cast<unsigned>(i)};
            if (b.p == nullptr) {
                ++damaged;
                b = block{};
                continue;
            }
            fill(b.p, b.size, b.seed);
        }
    }
    for (block& b : held) {
        check_and_free(b);
    }
    return damaged;
}

TEST(Threads, ConcurrentUseKeepsEveryBlockIntactAndTheHeapSound) {
    exchange shared;
    std::vector<int> damaged(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while threads run. Each thread writes
        // only its own element of a vector that is already at full size.
        threads.emplace_back([&, t] { damaged[t] = work(static_cast<unsigned>(t + 1), shared); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(damaged[t], 0) << "thread " << t;
    }
    // All threads are joined, so the shared list is read without its lock. What remains was handed
    // over but never picked up.
    std::vector<void*> left;
    for (const block& b : shared.blocks) {
        EXPECT_TRUE(holds_pattern(b.p, b.size, b.seed));
        left.push_back(b.p);
    }
    EXPECT_TRUE(heap_consistent(left));
    for (void* p : left) {
        free(p);
    }
    EXPECT_TRUE(heap_consistent());
}

}  // namespace
}  // namespace vellum::preload::test
