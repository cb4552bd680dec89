// The futex lock behind heap_lock admits one thread at a time, and a thread
// that finds it held waits until it is left.
#include "entry/heap_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/lock.h"

namespace vellum {
namespace {

// The value a waiter writes into the word before it sleeps.
constexpr std::uint32_t HELD_WITH_WAITERS = platform::LOCK_HELD_WITH_SLEEPERS;

TEST(HeapLock, AdmitsOneThreadAtATime) {
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    unsigned counter = 0;  // deliberately not atomic: the lock alone guards it
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                platform::lock_enter(heap_lock);
                const int now = inside.fetch_add(1) + 1;
                if (now > most_inside.load()) {
                    most_inside.store(now);
                }
                // A read, a pause and a write: lost updates show without the lock.
                const unsigned seen = counter;
                if (i % 64 == 0) {
                    std::this_thread::yield();
                }
                counter = seen + 1;
                inside.fetch_sub(1);
                platform::lock_leave(heap_lock);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    EXPECT_EQ(counter, static_cast<unsigned>(threads * rounds));
    EXPECT_EQ(most_inside.load(), 1);
    EXPECT_EQ(heap_lock.word, 0u);
}

TEST(HeapLock, AWaiterProceedsOnlyAfterTheHolderLeaves) {
    platform::lock_enter(heap_lock);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        platform::lock_enter(heap_lock);
        entered.store(true);
        platform::lock_leave(heap_lock);
    });
    // The waiter marks the word contended once it has given up spinning.
    while (__atomic_load_n(&heap_lock.word, __ATOMIC_ACQUIRE) != HELD_WITH_WAITERS) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(entered.load());
    platform::lock_leave(heap_lock);
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(heap_lock.word, 0u);
}

TEST(HeapLock, UncontendedEnterAndLeaveLeaveTheWordFree) {
    platform::lock_enter(heap_lock);
    EXPECT_EQ(heap_lock.word, 1u);
    platform::lock_leave(heap_lock);
    EXPECT_EQ(heap_lock.word, 0u);
}

}  // namespace
}  // namespace vellum
