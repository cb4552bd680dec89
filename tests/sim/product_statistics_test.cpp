// The product's call books over the preload library's block operations on
// the simulated platform: after every step the bytes in use equal what the
// live blocks hold, the peak is the highest of them, every call took the
// lock once, and the public record agrees with the heap's own figures.
#include "products/statistics/product_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "entry/heap_lock.h"
#include "heap/heap_statistics.h"
#include "products/blocks/blocks.h"
#include "products/statistics/call_books.h"
#include "tests/sim/sim_fixture.h"

namespace vellum::test {
namespace {

using statistics::block_bytes;
using statistics::the_call_books;

constexpr word MAPPED = 300000;  // above the mapping threshold

class product_statistics_test : public sim_fixture {
  protected:
    void SetUp() override {
        sim_fixture::SetUp();
        the_call_books = statistics::call_books{};
    }

    void* hold(void* p) {
        EXPECT_NE(p, nullptr);
        live_.push_back(p);
        calls_ += 1;
        check();
        return p;
    }

    void give_back(void* p) {
        std::erase(live_, p);
        preload::release(p);
        calls_ += 1;
        check();
    }

    // Resizes p; calls is how many locked calls the resize makes: one when
    // the block fits without a copy, three when it moves (the attempt, the
    // new block, the release of the old one).
    // A block that moves is held together with the new one for a moment.
    void* resize(void* p, word request, int calls) {
        const word old_bytes = block_bytes(p);
        std::erase(live_, p);
        void* q = preload::resize(p, request);
        calls_ += static_cast<std::uint64_t>(calls - 1);
        if (q != nullptr && calls > 1) {
            peak_ = std::max(peak_, live_bytes() + old_bytes + block_bytes(q));
        }
        return hold(q);
    }

    word live_bytes() const {
        word sum = 0;
        for (const void* p : live_) {
            sum += block_bytes(p);
        }
        return sum;
    }

    void check() {
        const word sum = live_bytes();
        peak_ = std::max(peak_, sum);
        VellumNewStatistics s{};
        statistics::fill_product_statistics(s);
        calls_ += 1;
        heap_statistics heap{};
        fill_heap_statistics(the_heap, heap);
        EXPECT_EQ(s.size, sizeof s);
        EXPECT_EQ(s.in_use_bytes, sum);
        EXPECT_EQ(s.in_use_peak_bytes, peak_);
        EXPECT_EQ(s.lock_acquisitions, calls_);
        EXPECT_EQ(s.lock_waits, 0u);
        // A fresh simulated break begins on a page and never jumps here, so
        // every byte the heap holds is free or in a block.
        EXPECT_EQ(s.overhead_bytes, 0u);
        EXPECT_EQ(heap.in_use_bytes, sum);
        EXPECT_EQ(s.free_bytes, heap.free_bytes);
        EXPECT_EQ(s.free_chunks, heap.free_chunks);
        EXPECT_EQ(s.break_bytes, heap.break_bytes + heap.fallback_bytes);
        EXPECT_EQ(s.committed_bytes, sim::committed_bytes());
    }

    std::vector<void*> live_;
    word peak_ = 0;
    std::uint64_t calls_ = 0;
};

TEST_F(product_statistics_test, the_books_follow_every_block_operation) {
    void* a = hold(preload::allocate(100));
    void* z = hold(preload::allocate_zeroed(10, 30));
    void* al = hold(preload::allocate_aligned(256, 500));
    void* b = hold(preload::allocate(2000));
    void* m = hold(preload::allocate(MAPPED));
    give_back(a);
    b = resize(b, 3000, 1);              // grows into the top chunk
    b = resize(b, 1000, 1);              // shrinks in place
    m = resize(m, 2 * MAPPED, 1);        // the mapping grows
    void* moved = resize(al, 20000, 3);  // b follows it: a new block and a copy
    EXPECT_NE(moved, al);
    give_back(z);
    void* c = hold(preload::allocate(40));
    for (void* p : {b, m, c, moved}) {
        give_back(p);
    }
    EXPECT_GT(peak_, 2 * MAPPED);
}

TEST_F(product_statistics_test, a_resize_that_must_copy_counts_only_when_done) {
    void* a = hold(preload::allocate(100));
    hold(preload::allocate(100));
    std::erase(live_, a);
    EXPECT_EQ(preload::resize_without_copy(a, 5000), nullptr);
    // The block stays as it was, counted as before.
    hold(a);
}

}  // namespace
}  // namespace vellum::test
