// The heap's figures over heaps built step by step on the simulated
// platform, each figure checked exactly; the committed bytes also against
// what the simulation itself has committed.
#include "heap/heap_statistics.h"

#include <gtest/gtest.h>

#include <cstring>

#include "heap/heap.h"
#include "heap/heap_check.h"
#include "include/VellumNew.h"
#include "tests/sim/sim_fixture.h"

namespace vellum::test {
namespace {

constexpr word PAGE = 4096;
constexpr word REGION = 65536;

class heap_statistics_test : public sim_fixture {
  protected:
    // The figures now, after checking that the walk left every byte of the
    // heap state as it was and that the figures add up. A misaligned
    // simulated mapping commits a page more than the heap asked for.
    static heap_statistics figures(word committed_beyond = 0) {
        heap_state before;
        std::memcpy(&before, &the_heap, sizeof before);
        heap_statistics s{};
        fill_heap_statistics(the_heap, s);
        EXPECT_EQ(std::memcmp(&before, &the_heap, sizeof before), 0) << "the walk changed the heap state";
        EXPECT_EQ(s.in_use_bytes + s.free_bytes, s.break_bytes + s.fallback_bytes + s.mapped_bytes);
        EXPECT_EQ(s.free_bytes, s.fast_bytes + s.bin_bytes + s.top_bytes);
        EXPECT_EQ(s.committed_bytes + committed_beyond, sim::committed_bytes());
        const heap_check_result r = check_heap();
        EXPECT_TRUE(r.ok) << r.broken;
        return s;
    }

    // Requests that give chunks of exactly size bytes from the break.
    static word request_for(word size) { return size - 4; }
};

// Every figure, named, so that a mismatch says which one.
void expect_figures(const heap_statistics& got, const heap_statistics& want) {
#define VELLUM_FIGURE(f) EXPECT_EQ(got.f, want.f) << #f
    VELLUM_FIGURE(break_bytes);
    VELLUM_FIGURE(fallback_bytes);
    VELLUM_FIGURE(committed_bytes);
    VELLUM_FIGURE(reserved_bytes);
    VELLUM_FIGURE(mapped_bytes);
    VELLUM_FIGURE(mapped_chunks);
    VELLUM_FIGURE(mapped_peak_bytes);
    VELLUM_FIGURE(mapped_peak_chunks);
    VELLUM_FIGURE(system_peak_bytes);
    VELLUM_FIGURE(break_peak_bytes);
    VELLUM_FIGURE(fast_bytes);
    VELLUM_FIGURE(fast_chunks);
    VELLUM_FIGURE(bin_bytes);
    VELLUM_FIGURE(bin_chunks);
    VELLUM_FIGURE(top_bytes);
    VELLUM_FIGURE(largest_free_chunk);
    VELLUM_FIGURE(free_bytes);
    VELLUM_FIGURE(free_chunks);
    VELLUM_FIGURE(in_use_bytes);
#undef VELLUM_FIGURE
}

TEST_F(heap_statistics_test, an_uninitialised_heap_has_nothing) {
    expect_figures(figures(), heap_statistics{});
    // A refused request leaves the heap uninitialised.
    EXPECT_EQ(dlmalloc(0xFFFFFFF0u), nullptr);
    ASSERT_EQ(the_heap.fast_limit, 0u);
    expect_figures(figures(), heap_statistics{});
}

TEST_F(heap_statistics_test, the_first_block_takes_one_page_of_one_range) {
    ASSERT_NE(dlmalloc(100), nullptr);
    heap_statistics want{};
    want.break_bytes = PAGE;
    want.committed_bytes = PAGE;
    want.reserved_bytes = REGION;
    want.system_peak_bytes = PAGE;
    want.break_peak_bytes = PAGE;
    want.top_bytes = PAGE - 104;
    want.largest_free_chunk = PAGE - 104;
    want.free_bytes = PAGE - 104;
    want.free_chunks = 1;
    want.in_use_bytes = 104;
    expect_figures(figures(), want);
}

TEST_F(heap_statistics_test, chunks_pending_on_the_fast_lists_are_free) {
    ASSERT_NE(dlmalloc(100), nullptr);
    void* small[3];
    for (void*& p : small) {
        p = dlmalloc(request_for(24));
    }
    void* forty = dlmalloc(request_for(40));
    for (void* p : small) {
        dlfree(p);
    }
    dlfree(forty);
    ASSERT_NE(the_heap.fast_limit & FAST_PENDING, 0u);
    free_list_census census;
    fill_free_list_census(the_heap, census);
    for (int k = 0; k < FAST_LIST_COUNT; ++k) {
        const word size = 8 * (k + 2);
        const word chunks = size == 24 ? 3 : size == 40 ? 1 : 0;
        EXPECT_EQ(census.fast[k].chunks, chunks) << k;
        EXPECT_EQ(census.fast[k].bytes, chunks * size) << k;
    }
    const word top = PAGE - 104 - 3 * 24 - 40;
    heap_statistics want{};
    want.break_bytes = PAGE;
    want.committed_bytes = PAGE;
    want.reserved_bytes = REGION;
    want.system_peak_bytes = PAGE;
    want.break_peak_bytes = PAGE;
    want.fast_bytes = 3 * 24 + 40;
    want.fast_chunks = 4;
    want.top_bytes = top;
    want.largest_free_chunk = top;
    want.free_bytes = top + 3 * 24 + 40;
    want.free_chunks = 5;
    want.in_use_bytes = 104;
    expect_figures(figures(), want);
}

// Two chunks freed into the unsorted bin, then sorted into large bins by a
// request that none of them serves and that extends the top chunk.
TEST_F(heap_statistics_test, chunks_in_the_unsorted_and_the_large_bins_are_counted) {
    void* a = dlmalloc(request_for(1008));
    ASSERT_NE(dlmalloc(100), nullptr);
    void* b = dlmalloc(request_for(2008));
    ASSERT_NE(dlmalloc(100), nullptr);
    dlfree(a);
    dlfree(b);
    ASSERT_EQ(the_heap.bins[UNSORTED_BIN].forward, chunk_of(b));
    const word top = PAGE - 1008 - 104 - 2008 - 104;
    heap_statistics want{};
    want.break_bytes = PAGE;
    want.committed_bytes = PAGE;
    want.reserved_bytes = REGION;
    want.system_peak_bytes = PAGE;
    want.break_peak_bytes = PAGE;
    want.bin_bytes = 1008 + 2008;
    want.bin_chunks = 2;
    want.top_bytes = top;
    want.largest_free_chunk = 2008;
    want.free_bytes = 1008 + 2008 + top;
    want.free_chunks = 3;
    want.in_use_bytes = 2 * 104;
    expect_figures(figures(), want);

    ASSERT_NE(dlmalloc(request_for(3008)), nullptr);
    ASSERT_EQ(the_heap.bins[UNSORTED_BIN].forward, unsorted_bin(the_heap));
    const word grown_top = top + PAGE - 3008;
    want.break_bytes = 2 * PAGE;
    want.committed_bytes = 2 * PAGE;
    want.system_peak_bytes = 2 * PAGE;
    want.break_peak_bytes = 2 * PAGE;
    want.top_bytes = grown_top;
    want.free_bytes = 1008 + 2008 + grown_top;
    want.in_use_bytes = 2 * 104 + 3008;
    expect_figures(figures(), want);

    free_list_census census;
    fill_free_list_census(the_heap, census);
    const int bin_a = large_bin_index(1008);
    const int bin_b = large_bin_index(2008);
    ASSERT_NE(bin_a, bin_b);
    for (int i = 0; i < BIN_COUNT; ++i) {
        const free_list_tally t = census.bins[i];
        const word size = i == bin_a ? 1008 : i == bin_b ? 2008 : 0;
        EXPECT_EQ(t.chunks, size != 0 ? 1u : 0u) << i;
        EXPECT_EQ(t.bytes, size) << i;
        EXPECT_EQ(t.smallest, size) << i;
        EXPECT_EQ(t.largest, size) << i;
    }
}

// A chunk with a mapping of its own counts its whole mapping, including the
// bytes before the chunk in a misaligned mapping; its peaks stay after it
// goes.
TEST_F(heap_statistics_test, chunks_with_mappings_of_their_own) {
    struct row {
        word misalign;
        word offset;
        word committed_beyond;
    };
    for (const row r : {row{0, 0, 0}, row{4, 4, PAGE}}) {
        sim::config c;
        c.map_misalign = r.misalign;
        sim::reset(c);
        sim::fresh_heap();
        void* big = dlmalloc(0x50000);
        ASSERT_NE(big, nullptr);
        const word mapping = 0x51000;
        ASSERT_EQ(size_of(chunk_of(big)) + chunk_of(big)->prior_size, mapping);
        ASSERT_EQ(chunk_of(big)->prior_size, r.offset);
        heap_statistics want{};
        want.committed_bytes = mapping;
        want.reserved_bytes = mapping;
        want.mapped_bytes = mapping;
        want.mapped_chunks = 1;
        want.mapped_peak_bytes = mapping;
        want.mapped_peak_chunks = 1;
        want.system_peak_bytes = mapping;
        want.in_use_bytes = mapping;
        expect_figures(figures(r.committed_beyond), want);

        dlfree(big);
        want.committed_bytes = 0;
        want.reserved_bytes = 0;
        want.mapped_bytes = 0;
        want.mapped_chunks = 0;
        want.in_use_bytes = 0;
        expect_figures(figures(), want);
    }
}

// A large release merges into the top chunk and trims it down to one page;
// the range stays reserved, its pages above the break decommitted.
TEST_F(heap_statistics_test, a_trimmed_heap_keeps_its_range_and_one_page) {
    void* big = dlmalloc(request_for(0x3FFF0));
    ASSERT_NE(big, nullptr);
    heap_statistics want{};
    want.break_bytes = 0x40000;
    want.committed_bytes = 0x40000;
    want.reserved_bytes = 0x40000;
    want.system_peak_bytes = 0x40000;
    want.break_peak_bytes = 0x40000;
    want.top_bytes = 0x10;
    want.largest_free_chunk = 0x10;
    want.free_bytes = 0x10;
    want.free_chunks = 1;
    want.in_use_bytes = 0x3FFF0;
    expect_figures(figures(), want);

    dlfree(big);
    want.break_bytes = PAGE;
    want.committed_bytes = PAGE;
    want.top_bytes = PAGE;
    want.largest_free_chunk = PAGE;
    want.free_bytes = PAGE;
    want.in_use_bytes = 0;
    expect_figures(figures(), want);
}

// Fast chunks that border the top chunk go into it when the lists drain, and
// a trim of what they freed gives pages back.
TEST_F(heap_statistics_test, consolidating_and_trimming_by_hand) {
    void* lead = dlmalloc(100);
    void* blocks[200];
    for (void*& p : blocks) {
        p = dlmalloc(request_for(72));
    }
    for (void* p : blocks) {
        dlfree(p);
    }
    const heap_statistics pending = figures();
    ASSERT_EQ(pending.fast_chunks, 200u);
    ASSERT_EQ(pending.break_bytes, 4 * PAGE);

    consolidate_fast_chunks(the_heap);
    const heap_statistics merged = figures();
    EXPECT_EQ(merged.fast_chunks, 0u);
    EXPECT_EQ(merged.free_chunks, 1u);
    EXPECT_EQ(merged.top_bytes, pending.free_bytes);

    ASSERT_EQ(trim_heap(0, the_heap), 1);
    heap_statistics want{};
    want.break_bytes = PAGE;
    want.committed_bytes = PAGE;
    want.reserved_bytes = REGION;
    want.system_peak_bytes = 4 * PAGE;
    want.break_peak_bytes = 4 * PAGE;
    want.top_bytes = PAGE - 104;
    want.largest_free_chunk = PAGE - 104;
    want.free_bytes = PAGE - 104;
    want.free_chunks = 1;
    want.in_use_bytes = 104;
    expect_figures(figures(), want);
    dlfree(lead);
}

// When the break cannot grow, a mapping stands in for it: its bytes count as
// break space, committed and reserved, and not as a chunk's own mapping.
TEST_F(heap_statistics_test, a_mapping_in_place_of_the_break) {
    sim::fail_always(sim::call::reserve);
    ASSERT_NE(dlmalloc(100), nullptr);
    sim::stop_failing(sim::call::reserve);
    heap_statistics want{};
    want.fallback_bytes = FALLBACK_MAP_SIZE;
    want.committed_bytes = FALLBACK_MAP_SIZE;
    want.reserved_bytes = FALLBACK_MAP_SIZE;
    want.system_peak_bytes = FALLBACK_MAP_SIZE;
    want.break_peak_bytes = FALLBACK_MAP_SIZE;
    want.top_bytes = FALLBACK_MAP_SIZE - 104;
    want.largest_free_chunk = FALLBACK_MAP_SIZE - 104;
    want.free_bytes = FALLBACK_MAP_SIZE - 104;
    want.free_chunks = 1;
    want.in_use_bytes = 104;
    expect_figures(figures(), want);
}

// A break that cannot continue its range starts a new one elsewhere: the
// old range's committed rest counts as committed but not as break space,
// and the fence words behind the old top count as in use.
TEST_F(heap_statistics_test, a_break_that_jumps_to_a_new_range) {
    ASSERT_TRUE(sim::take(sim::window_base() + REGION, REGION));
    ASSERT_NE(dlmalloc(100), nullptr);
    the_heap.map_threshold = 0xFFFFFFFF;
    void* big = dlmalloc(request_for(2 * REGION));
    ASSERT_NE(big, nullptr);
    const heap_statistics s = figures();
    // The first range, the one the request went to, and one more that the
    // break took to end on a page after asking again for the old top's bytes.
    EXPECT_EQ(s.reserved_bytes, 4 * REGION);
    EXPECT_EQ(s.committed_bytes, REGION + 2 * REGION + PAGE);
    EXPECT_EQ(s.break_bytes, PAGE + 2 * REGION + PAGE);
    const word old_top = PAGE - 104;
    const word kept = (old_top - FENCE_ROOM) & ~(CHUNK_ALIGNMENT - 1);
    EXPECT_EQ(s.bin_chunks, 1u);
    EXPECT_EQ(s.bin_bytes, kept);
    EXPECT_EQ(s.top_bytes, PAGE);
    EXPECT_EQ(s.in_use_bytes, 104 + 2 * REGION + (old_top - kept));
}

}  // namespace
}  // namespace vellum::test
