// fork while other threads allocate: the heap lock is held across the fork
// and left in both processes, so the child's heap is whole and usable.
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

constexpr int CHURNING_THREADS = 3;
constexpr int FORKS = 40;
constexpr int CHILD_BLOCKS = 500;

void churn(std::atomic<bool>& stop, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<void*> held(64, nullptr);
    while (!stop.load(std::memory_order_relaxed)) {
        void*& slot = held[random() % held.size()];
        const std::size_t size = random() % 3000 + 1;
        slot = (random() & 1) != 0 ? realloc(slot, size) : (free(slot), malloc(size));
    }
    for (void* p : held) {
        free(p);
    }
}

bool child_heap_works() {
    if (heap_lock.word != 0) {
        return false;
    }
    std::vector<void*> blocks;
    for (int i = 0; i < CHILD_BLOCKS; ++i) {
        blocks.push_back(malloc(static_cast<std::size_t>(i * 37 % 5000 + 1)));
    }
    const bool sound = heap_consistent(blocks);
    for (void* p : blocks) {
        free(p);
    }
    return sound && heap_consistent();
}

TEST(Fork, ChildHeapIsSoundWhileParentThreadsChurn) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> churners;
    for (int t = 0; t < CHURNING_THREADS; ++t) {
        churners.emplace_back(churn, std::ref(stop), static_cast<unsigned>(t + 1));
    }
    int passed = 0;
    for (int i = 0; i < FORKS; ++i) {
        passed += child_passed(run_in_child(child_heap_works)) ? 1 : 0;
    }
    stop.store(true);
    for (std::thread& t : churners) {
        t.join();
    }
    EXPECT_EQ(passed, FORKS);
    EXPECT_EQ(heap_lock.word, 0u);
    EXPECT_TRUE(heap_consistent());
}

}  // namespace
}  // namespace vellum::preload::test
