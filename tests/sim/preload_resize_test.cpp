// The preload library's resizing over the simulated platform: break blocks
// grown over a free successor or the top chunk and shrunk in place, mapped
// blocks resized through remap, and the copy when the system refuses. The
// consistency walk, with every live block listed, runs after each step.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "heap/heap_check.h"
#include "heap/heap_state.h"
#include "products/blocks/blocks.h"
#include "tests/heap/heap_fixture.h"
#include "tests/sim/sim_fixture.h"

namespace vellum::test {
namespace {

constexpr word PAGE = 4096;
constexpr word MAPPED = 300000;  // above the mapping threshold

class preload_resize_test : public sim_fixture {
  protected:
    // Also run by the tests that go through a table, once for each row.
    void SetUp() override {
        sim_fixture::SetUp();
        live_.clear();
        seeds_.clear();
    }

    void* alloc(word request) {
        void* p = preload::allocate(request);
        EXPECT_NE(p, nullptr) << request;
        live_.push_back(p);
        fill(p, request);
        return p;
    }

    void release(void* p) {
        forget(p);
        preload::release(p);
    }

    // Resizes p (holding old_request bytes) and checks that the bytes both
    // sizes share survived; then fills the block afresh.
    void* resize(void* p, word old_request, word request) {
        const unsigned seed = seeds_[p];
        forget(p);
        void* q = preload::resize(p, request);
        EXPECT_NE(q, nullptr) << request;
        if (q == nullptr) {
            return nullptr;
        }
        live_.push_back(q);
        EXPECT_TRUE(holds(q, old_request < request ? old_request : request, seed)) << request;
        fill(q, request);
        return q;
    }

    ::testing::AssertionResult consistent() const {
        const heap_check_result r = check_heap(live_.data(), static_cast<int>(live_.size()), true);
        if (r.ok) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << r.broken << " at 0x" << std::hex << r.address;
    }

    static word chunk_bytes(void* p) { return size_of(chunk_of(p)); }
    static bool is_mapped(void* p) { return (chunk_of(p)->size_word & IS_MAPPED) != 0; }
    // The bytes the mapped block p's mapping spans.
    static word mapping_bytes(void* p) { return chunk_bytes(p) + chunk_of(p)->prior_size; }

  private:
    static unsigned char byte_for(word i, unsigned seed) {
        return static_cast<unsigned char>((i * 131u + seed * 7u + 1u) & 0xFF);
    }

    // Every fill has a seed of its own, so stale bytes never pass for kept ones.
    void fill(void* p, word n) {
        const unsigned seed = ++last_seed_;
        seeds_[p] = seed;
        auto* b = static_cast<unsigned char*>(p);
        for (word i = 0; i < n; ++i) {
            b[i] = byte_for(i, seed);
        }
    }

    static bool holds(const void* p, word n, unsigned seed) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (word i = 0; i < n; ++i) {
            if (b[i] != byte_for(i, seed)) {
                return false;
            }
        }
        return true;
    }

    void forget(const void* p) { std::erase(live_, p); }

    std::vector<const void*> live_;
    std::map<const void*, unsigned> seeds_;
    unsigned last_seed_ = 0;
};

// --- Break blocks ----------------------------------------------------------------

// The free successor leaves its list, whether the unsorted bin or its own
// bin; what the block does not need goes back as a free chunk.
TEST_F(preload_resize_test, BreakBlockGrowsOverAFreeSuccessor) {
    struct row {
        const char* what;
        bool sorted_into_its_bin;
        word request;
        word chunk_after;
        int unsorted_after;
    };
    const word pair = 2 * chunk_size_for(1000);
    const row rows[] = {
        {"part of an unsorted successor", false, 1500, chunk_size_for(1500), 1},
        {"all of an unsorted successor", false, pair - 8, pair, 0},
        {"part of a successor in its bin", true, 1500, chunk_size_for(1500), 1},
        {"all of a successor in its bin", true, pair - 8, pair, 0},
    };
    for (const row& r : rows) {
        SetUp();
        void* a = alloc(1000);
        void* b = alloc(1000);
        alloc(1000);  // keeps b off the top chunk
        release(b);
        if (r.sorted_into_its_bin) {
            alloc(3000);  // sorts the unsorted bin on its way to the top chunk
            ASSERT_EQ(unsorted_count(), 0) << r.what;
        }
        void* grown = resize(a, 1000, r.request);
        EXPECT_EQ(grown, a) << r.what;
        EXPECT_EQ(chunk_bytes(grown), r.chunk_after) << r.what;
        EXPECT_EQ(unsorted_count(), r.unsorted_after) << r.what;
        EXPECT_TRUE(consistent()) << r.what;
    }
}

TEST_F(preload_resize_test, SuccessorOnAFastListIsNotTaken) {
    void* a = alloc(40);
    void* b = alloc(40);
    alloc(40);
    release(b);
    void* moved = resize(a, 40, 80);
    EXPECT_NE(moved, a);
    EXPECT_TRUE(consistent());
}

// The top chunk gives what it has, then grows at the break while the break's
// reservation holds the growth; past it the block moves.
TEST_F(preload_resize_test, BreakBlockGrowsIntoTheTopChunkAndLengthensIt) {
    void* a = alloc(1000);
    const word break_bytes = the_heap.break_bytes;
    void* p = resize(a, 1000, 3000);
    EXPECT_EQ(p, a);
    EXPECT_EQ(the_heap.break_bytes, break_bytes);
    EXPECT_EQ(address_of(the_heap.top_chunk), address_of(chunk_of(a)) + chunk_size_for(3000));
    EXPECT_TRUE(consistent());

    // All but 8 bytes of the top chunk: too few for it to keep, so it grows.
    const word all_but_8 = chunk_bytes(p) + size_of(the_heap.top_chunk) - 8 - 4;
    p = resize(p, 3000, all_but_8);
    EXPECT_EQ(p, a);
    EXPECT_GE(size_of(the_heap.top_chunk), MIN_CHUNK_SIZE);
    EXPECT_TRUE(consistent());

    const unsigned reserves = sim::calls(sim::call::reserve);
    p = resize(p, all_but_8, 40000);
    EXPECT_EQ(p, a);
    EXPECT_GT(the_heap.break_bytes, break_bytes);
    EXPECT_EQ(the_heap.break_bytes_peak, the_heap.break_bytes);
    EXPECT_EQ(sim::calls(sim::call::reserve), reserves);
    EXPECT_GE(size_of(the_heap.top_chunk), MIN_CHUNK_SIZE);
    EXPECT_TRUE(consistent());

    p = resize(p, 40000, 200000);
    EXPECT_NE(p, a);
    EXPECT_FALSE(is_mapped(p));
    EXPECT_TRUE(consistent());
}

TEST_F(preload_resize_test, BreakBlockShrinksInPlace) {
    void* a = alloc(5000);
    alloc(100);
    void* p = resize(a, 5000, 1000);
    EXPECT_EQ(p, a);
    EXPECT_EQ(chunk_bytes(p), chunk_size_for(1000));
    EXPECT_EQ(unsorted_count(), 1);
    EXPECT_TRUE(consistent());
}

// --- Mapped blocks ------------------------------------------------------------------

class preload_mapped_resize_test : public preload_resize_test,
                                   public ::testing::WithParamInterface<std::uint32_t> {
  protected:
    sim::config sim_config() const override {
        sim::config c;
        c.map_misalign = GetParam();
        return c;
    }

    static word pages_for(void* p, word request) {
        const word needed = chunk_of(p)->prior_size + request + 8;
        return (needed + PAGE - 1) & ~(PAGE - 1);
    }
};

// Growth moves the mapping when the space after it is taken and grows it
// where it is when free; shrinking gives pages back in place. One remap each,
// no new mapping, and the statistics follow.
TEST_P(preload_mapped_resize_test, MappedBlockIsResizedThroughRemap) {
    struct row {
        const char* what;
        bool room_after;
        word request;
    };
    const row rows[] = {
        {"grows, moving", false, 2 * MAPPED},
        {"grows in place", true, 2 * MAPPED},
        {"shrinks", false, MAPPED - 5 * PAGE},
        {"shrinks below the threshold, keeping most", false, 2 * MAPPED / 3},
    };
    for (const row& r : rows) {
        SetUp();
        void* above = alloc(MAPPED);
        void* p = alloc(MAPPED);
        ASSERT_TRUE(is_mapped(p)) << r.what;
        if (r.room_after) {
            release(above);
        }
        const unsigned maps = sim::calls(sim::call::map);
        const std::uint32_t committed = sim::committed_bytes();
        const word old_mapping = mapping_bytes(p);
        void* q = resize(p, MAPPED, r.request);
        EXPECT_TRUE(is_mapped(q)) << r.what;
        EXPECT_EQ(q == p, r.request < MAPPED || r.room_after) << r.what;
        EXPECT_EQ(address_of(q) % CHUNK_ALIGNMENT, 0u) << r.what;
        EXPECT_EQ(mapping_bytes(q), pages_for(q, r.request)) << r.what;
        EXPECT_EQ(sim::calls(sim::call::remap), 1u) << r.what;
        EXPECT_EQ(sim::calls(sim::call::map), maps) << r.what;
        EXPECT_EQ(sim::committed_bytes(), committed - old_mapping + mapping_bytes(q)) << r.what;
        EXPECT_GE(the_heap.mapped_bytes_peak, the_heap.mapped_bytes) << r.what;
        EXPECT_TRUE(consistent()) << r.what;
        release(q);
        EXPECT_TRUE(consistent()) << r.what;
    }
}

// A refused remap: growth copies into a new mapping; a shrink keeps the
// mapping when more than half of it stays in use and copies otherwise.
TEST_P(preload_mapped_resize_test, RefusedRemapFallsBackToACopy) {
    struct row {
        const char* what;
        word request;
        bool stays;
    };
    // Every size here is above the mapping threshold.
    constexpr word BIG = 1 << 20;
    const row rows[] = {
        {"growth", 2 * BIG, false},
        {"shrink keeping most", BIG - 5 * PAGE, true},
        {"shrink keeping little", 2 * BIG / 5, false},
    };
    for (const row& r : rows) {
        SetUp();
        void* p = alloc(BIG);
        sim::fail_next(sim::call::remap);
        const word old_mapping = mapping_bytes(p);
        void* q = resize(p, BIG, r.request);
        EXPECT_EQ(sim::injected_failures(sim::call::remap), 1u) << r.what;
        EXPECT_EQ(q == p, r.stays) << r.what;
        EXPECT_TRUE(is_mapped(q)) << r.what;
        EXPECT_EQ(mapping_bytes(q), r.stays ? old_mapping : pages_for(q, r.request)) << r.what;
        EXPECT_EQ(sim::mapping_count(), 1u) << r.what;
        EXPECT_TRUE(consistent()) << r.what;
    }
}

// Below the mapping threshold a block belongs in the break space.
TEST_P(preload_mapped_resize_test, MappedBlockShrunkBelowTheThresholdMoves) {
    void* p = alloc(MAPPED);
    void* q = resize(p, MAPPED, 100);
    EXPECT_NE(q, p);
    EXPECT_FALSE(is_mapped(q));
    EXPECT_EQ(sim::mapping_count(), 0u);
    EXPECT_EQ(sim::calls(sim::call::remap), 0u);
    EXPECT_TRUE(consistent());
}

INSTANTIATE_TEST_SUITE_P(Misalignment, preload_mapped_resize_test, ::testing::Values(0u, 4u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return info.param == 0 ? "PageAligned" : "Misaligned";
                         });

}  // namespace
}  // namespace vellum::test
