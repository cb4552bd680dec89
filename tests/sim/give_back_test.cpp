// The products' heap gives address space back as its blocks are freed: whole
// reservations inside free chunks, whole stretches and whole fallback
// mappings go back to the system, every block that stays keeps its bytes,
// and the consistency walk and the figures agree after every step.
#include "heap/give_back.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "heap/heap.h"
#include "heap/heap_check.h"
#include "heap/heap_statistics.h"
#include "heap/stretch_log.h"
#include "tests/sim/sim_fixture.h"
#include "vm/break.h"

namespace vellum::test {
namespace {

constexpr word KiB = 1024;
constexpr word MiB = 1024 * KiB;

struct block {
    void* pointer;
    word size;
};

class give_back_test : public sim_fixture {
  public:
    // The heaps here are small: they give back all they can, keeping nothing
    // for reuse, but for the test of what a heap keeps.
    void SetUp() override {
        sim_fixture::SetUp();
        forget_fallback_mappings();
        give_back_retain = 0;
    }

    void TearDown() override {
        expect_sound();
        give_back_retain = GIVE_BACK_RETAIN;
        sim_fixture::TearDown();
    }

    // A block of size bytes whose bytes all carry its own number.
    block take(word size) {
        void* p = heap_allocate(size);
        EXPECT_NE(p, nullptr) << size;
        if (p != nullptr) {
            std::memset(p, static_cast<int>(live.size() & 0xFF), size);
            live.push_back(block{p, size});
        }
        return block{p, size};
    }

    // Blocks of the given size until about total bytes are taken.
    void take_many(word size, word total) {
        for (word taken = 0; taken < total; taken += size) {
            take(size);
        }
    }

    // Frees every block of live[from, to).
    void give(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (live[i].pointer != nullptr) {
                heap_release(live[i].pointer);
                live[i].pointer = nullptr;
            }
        }
    }

    // The walk, the figures and the bytes of every block still held.
    void expect_sound() {
        std::vector<const void*> held;
        for (std::size_t i = 0; i < live.size(); ++i) {
            if (live[i].pointer == nullptr) {
                continue;
            }
            held.push_back(live[i].pointer);
            const auto* bytes = static_cast<const unsigned char*>(live[i].pointer);
            for (word k = 0; k < live[i].size; k += 509) {
                ASSERT_EQ(bytes[k], i & 0xFF) << "block " << i << " changed at byte " << k;
            }
        }
        const heap_check_result r = check_heap(held.data(), static_cast<int>(held.size()), true);
        EXPECT_TRUE(r.ok) << r.broken << " at 0x" << std::hex << r.address;
        heap_statistics s{};
        fill_heap_statistics(the_heap, s);
        EXPECT_EQ(s.in_use_bytes + s.free_bytes, s.break_bytes + s.fallback_bytes + s.mapped_bytes);
        EXPECT_EQ(s.committed_bytes, sim::committed_bytes());
    }

    std::vector<block> live;
};

// Data built up and freed between two blocks that stay: everything between
// them goes back, in one piece, and the space is used again afterwards.
TEST_F(give_back_test, FreedDataBetweenBlocksThatStayGoesBackWhole) {
    take(100);
    const std::size_t first = live.size();
    take_many(1000, 24 * MiB);
    take_many(40 * KiB, 8 * MiB);
    const std::size_t last = live.size();
    take(100);
    const unsigned reservations_full = sim::reservation_count();
    expect_sound();

    give(first, last);
    expect_sound();
    EXPECT_LT(sim::reservation_count(), reservations_full);
    EXPECT_LE(sim::committed_bytes(), 3 * MiB);
    // What stays is the reservation of each of the two blocks, the second
    // also the top's: all the space between them is free again.
    EXPECT_EQ(sim::reservation_count(), 2u);
    sim::extent low{};
    sim::extent high{};
    ASSERT_TRUE(sim::find_extent(address_of(live[first - 1].pointer), low));
    ASSERT_TRUE(sim::find_extent(address_of(live.back().pointer), high));
    EXPECT_TRUE(sim::is_free(low.base + low.size, high.base - low.base - low.size));
    EXPECT_GE(high.base - low.base - low.size, 30 * MiB);

    // Built up again, the data lands in the space given back.
    take_many(1000, 24 * MiB);
    expect_sound();
}

// Small blocks wait on the fast lists; once they drain, the space goes back
// all the same, and a drain in progress gives nothing back early.
TEST_F(give_back_test, FastChunksGiveSpaceBackOnceTheyDrain) {
    take(100);
    const std::size_t first = live.size();
    take_many(48, 8 * MiB);
    const std::size_t last = live.size();
    take(100);
    const std::uint32_t committed_full = sim::committed_bytes();
    give(first, last);
    EXPECT_GE(sim::committed_bytes(), committed_full) << "fast chunks are only pending";
    take(512 * KiB - 64);  // a large request drains the fast lists
    give(live.size() - 1, live.size());
    expect_sound();
    EXPECT_LE(sim::committed_bytes() + 6 * MiB, committed_full);
}

// A stretch whose every block is freed goes back whole, while the top chunk
// lives in another one; the log forgets it.
TEST_F(give_back_test, StretchWhollyFreedGoesBackAndLeavesTheLog) {
    take_many(1000, 3 * MiB);
    // Taken space right after the break sends its growth elsewhere.
    ASSERT_TRUE(sim::take(newest_region->reserve_top, 64 * KiB));
    take_many(1000, 3 * MiB);
    ASSERT_GE(the_stretches.count, 2);
    const stretch old = the_stretches.entries[0];
    const int stretches = the_stretches.count;
    const unsigned reservations = sim::reservation_count();

    for (block& b : live) {
        if (address_of(b.pointer) >= old.start && address_of(b.pointer) < old.end) {
            heap_release(b.pointer);
            b.pointer = nullptr;
        }
    }
    expect_sound();
    EXPECT_EQ(the_stretches.count, stretches - 1);
    EXPECT_LT(sim::reservation_count(), reservations);
    EXPECT_TRUE(sim::is_free(old.start - CHUNK_PHASE, old.end - old.start + CHUNK_PHASE));
}

// Fallback mappings, made when the break cannot grow, are unmapped once all
// of their space is free.
TEST_F(give_back_test, FallbackMappingsWhollyFreedAreUnmapped) {
    sim::fail_always(sim::call::reserve);
    take(100);
    const std::size_t first = live.size();
    take_many(2000, 5 * MiB);
    const std::size_t last = live.size();
    take(100);
    const unsigned mappings = sim::mapping_count();
    ASSERT_GE(mappings, 5u);
    ASSERT_GE(the_heap.fallback_bytes, 5 * MiB);

    give(first, last);
    expect_sound();
    EXPECT_LE(sim::mapping_count() + 3, mappings);
    EXPECT_LT(the_heap.fallback_bytes, 4 * MiB);
    sim::stop_failing(sim::call::reserve);
}

// The newest stretch, once all of it is free, goes back whole: after a
// trim, or (when the last frees were too small to trim) when a request for a
// mapping finds no room; the heap then grows afresh from the bottom of the
// space, and the blocks in the older stretch keep their bytes.
void empty_newest_stretch_goes_back(give_back_test& t, bool newest_first) {
    // Blocks that stay fill the first stretch.
    t.take_many(1000, 900 * KiB);
    // Taken space right after the break sends its growth elsewhere.
    ASSERT_TRUE(sim::take(newest_region->reserve_top, 64 * KiB));
    const std::size_t first = t.live.size();
    t.take_many(1000, 6 * MiB);
    const stretch newest = the_stretches.entries[the_stretches.count - 1];
    for (std::size_t k = first; k < t.live.size(); ++k) {
        const std::size_t i = newest_first ? t.live.size() - 1 - (k - first) : k;
        t.give(i, i + 1);
    }
    t.expect_sound();
    if (newest_first) {
        // Too little merged at the end for a trim: only a mapping that finds
        // no room sends it back. Everything else is taken first.
        ASSERT_EQ(the_stretches.count, 2);
        ASSERT_EQ(address_of(the_heap.top_chunk), the_stretches.entries[1].start);
        for (word a = sim::window_base(); a < sim::window_end(); a += 64 * KiB) {
            if (sim::is_free(a, 64 * KiB)) {
                sim::take(a, 64 * KiB);
            }
        }
        const block large = t.take(960 * KiB);
        ASSERT_NE(large.pointer, nullptr);
        t.give(t.live.size() - 1, t.live.size());
    }
    EXPECT_EQ(the_stretches.count, 1);
    EXPECT_EQ(size_of(the_heap.top_chunk), 0u);
    t.expect_sound();
    if (!newest_first) {
        EXPECT_TRUE(sim::is_free(newest.start - CHUNK_PHASE, 64 * KiB));
        // The heap grows again from its size-0 top.
        t.take_many(1000, 2 * MiB);
        EXPECT_EQ(the_stretches.count, 2);
    }
}

TEST_F(give_back_test, EmptyNewestStretchGoesBackAfterATrim) { empty_newest_stretch_goes_back(*this, false); }

TEST_F(give_back_test, EmptyNewestStretchGoesBackForAMapping) { empty_newest_stretch_goes_back(*this, true); }

// A heap that holds no more break space than it keeps for reuse gives
// nothing back from inside as it frees, so that data built again finds its
// pages where they were.
TEST_F(give_back_test, SpaceKeptForReuseStaysAndIsUsedAgain) {
    give_back_retain = GIVE_BACK_RETAIN;
    take(100);
    ASSERT_TRUE(sim::take(newest_region->reserve_top, 64 * KiB));
    const std::size_t first = live.size();
    take_many(1000, 6 * MiB);
    const std::size_t last = live.size();
    take(200 * KiB);  // from the top chunk: only space below it is freed
    const unsigned reservations = sim::reservation_count();
    const std::uint32_t committed = sim::committed_bytes();
    give(first, last);
    expect_sound();
    EXPECT_EQ(sim::reservation_count(), reservations);
    EXPECT_EQ(sim::committed_bytes(), committed);
    take_many(1000, 6 * MiB);
    EXPECT_EQ(sim::reservation_count(), reservations);
}

// A reservation the system refuses to take back stays the heap's, as free
// space in its bins; the heap stays sound and uses it again.
TEST_F(give_back_test, ReleaseRefusedKeepsTheSpaceUsable) {
    take(100);
    const std::size_t first = live.size();
    take_many(1000, 8 * MiB);
    const std::size_t last = live.size();
    take(100);
    sim::fail_always(sim::call::release);
    give(first, last);
    expect_sound();
    sim::stop_failing(sim::call::release);
    take_many(1000, 8 * MiB);
}

}  // namespace
}  // namespace vellum::test
