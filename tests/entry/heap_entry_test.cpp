// dlmalloc and dlfree run under heap_lock, releasing null included, while
// the runtime-heap service never touches it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "entry/heap_lock.h"
#include "heap/heap_state.h"
#include "include/VellumNew.h"
#include "platform/lock/lock.h"

namespace vellum {
namespace {

// Through the lock's own queries: a test thread may own its bias, and then
// the fallback word shows neither the holder nor a waiter.
bool lock_held() { return platform::lock_is_held(heap_lock); }

TEST(HeapEntry, ReleasingNullLeavesTheLockFreeAndTheHeapAsItWas) {
    void* kept = dlmalloc(40);
    ASSERT_NE(kept, nullptr);
    heap_state before;
    std::memcpy(static_cast<void*>(&before), &the_heap, sizeof before);
    dlfree(nullptr);
    EXPECT_FALSE(lock_held());
    EXPECT_EQ(std::memcmp(&before, &the_heap, sizeof before), 0);
    dlfree(kept);
}

// While the lock is held, each locked entry point waits in the lock (the
// lock shows a waiter) and finishes only once the holder leaves.
TEST(HeapEntry, LockedEntryPointsWaitForTheHolder) {
    struct row {
        const char* name;
        void (*operation)();
    };
    const row rows[] = {
        {"dlfree(nullptr)", [] { dlfree(nullptr); }},
        {"dlmalloc then dlfree", [] { dlfree(dlmalloc(64)); }},
    };
    for (const row& r : rows) {
        platform::lock_enter(heap_lock);
        std::atomic<bool> done{false};
        std::thread caller([&] {
            r.operation();
            done.store(true);
        });
        while (!platform::lock_has_waiter(heap_lock)) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(done.load()) << r.name;
        platform::lock_leave(heap_lock);
        caller.join();
        EXPECT_TRUE(done.load()) << r.name;
        EXPECT_FALSE(lock_held()) << r.name;
    }
}

// A generous bound only to turn a deadlock into a failure.
constexpr auto DEADLOCK_BOUND = std::chrono::seconds(30);

TEST(HeapEntry, TheRuntimeHeapServiceDoesNotWaitForTheLock) {
    platform::lock_enter(heap_lock);
    std::future<bool> finished = std::async(std::launch::async, [] {
        void* block = VellumNew(100);
        VellumDelete(block);
        return block != nullptr;
    });
    const bool in_time = finished.wait_for(DEADLOCK_BOUND) == std::future_status::ready;
    EXPECT_TRUE(in_time);
    EXPECT_TRUE(lock_held());
    platform::lock_leave(heap_lock);
    EXPECT_TRUE(finished.get());
}

}  // namespace
}  // namespace vellum
