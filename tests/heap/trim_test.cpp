// Trimming the top chunk when a release makes it large, by the distance the
// break really moved, and never on behalf of a top chunk outside the break.
#include "heap_fixture.h"

namespace vellum::test {
namespace {

class trim_test : public heap_test {};

// A first block of `lead` chunk bytes, then one just below the mapping
// threshold whose release merges into the top chunk and makes it top_size.
TEST_F(trim_test, keeps_more_than_min_chunk_size_and_at_most_a_page_more) {
    struct row {
        word lead_chunk;  // 0: none
        word top_size;
        word kept;
    };
    const row rows[] = {
        {0, 0x40000, 0x1000},
        {0xFF0, 0x40010, 0x1010},
        {0xFE8, 0x40018, 0x18},
    };
    for (const row& r : rows) {
        start(sim::config{});
        if (r.lead_chunk != 0) {
            alloc(r.lead_chunk - 4);
        }
        const word big_chunk = r.lead_chunk == 0 ? 0x3FFF0 : 0x3FFF8;
        void* big = alloc(big_chunk - 4);
        ASSERT_EQ(size_for(big), big_chunk);
        const word top_end = current_break();
        const word break_bytes = the_heap.break_bytes;
        const word peak = the_heap.break_bytes_peak;
        ASSERT_EQ(top_end - address_of(chunk_for(big)), r.top_size);
        release(big);
        EXPECT_EQ(size_of(the_heap.top_chunk), r.kept) << std::hex << r.top_size;
        const word released = r.top_size - r.kept;
        EXPECT_EQ(current_break(), top_end - released);
        EXPECT_EQ(the_heap.break_bytes, break_bytes - released);
        EXPECT_EQ(the_heap.break_bytes_peak, peak);
        // Less than a page stays committed above the break.
        EXPECT_EQ(sim::committed_bytes(), (current_break() - sim::window_base() + P - 1) & ~(P - 1));
    }
}

TEST_F(trim_test, a_top_chunk_below_the_threshold_is_kept_whole) {
    void* big = alloc(0x30000);
    const word top_end = current_break();
    release(big);
    EXPECT_EQ(current_break(), top_end);
}

TEST_F(trim_test, a_top_chunk_in_a_fallback_mapping_is_not_trimmed) {
    sim::fail_always(sim::call::reserve);
    void* big = alloc(0x3FFF0);
    ASSERT_NE(big, nullptr);
    sim::stop_failing(sim::call::reserve);
    const word merged = size_of(the_heap.top_chunk) + size_for(big);
    const word break_bytes = the_heap.break_bytes;
    release(big);
    EXPECT_EQ(size_of(the_heap.top_chunk), merged);
    EXPECT_EQ(merged, FALLBACK_MAP_SIZE);
    EXPECT_EQ(the_heap.break_bytes, break_bytes);
}

// The break's first range happens to lie right above a fallback mapping that
// holds the top chunk, so new break space joins it. Only the break's part of
// that top chunk may be trimmed: the mapping's bytes are not break space.
TEST_F(trim_test, only_the_break_part_of_a_top_chunk_that_continues_a_mapping_is_trimmed) {
    const word end = sim::window_end();
    const word MiB = 0x100000;
    ASSERT_TRUE(sim::take(end - MiB, MiB));
    sim::fail_always(sim::call::reserve);
    alloc(100);  // the top chunk now lies in a mapping that ends at end - 1 MiB
    sim::stop_failing(sim::call::reserve);
    the_heap.map_threshold = 0xFFFFFFFF;  // keep every request in the heap
    void* filler = alloc(MiB - 104 - P - 4);
    ASSERT_EQ(size_of(the_heap.top_chunk), P);
    ASSERT_EQ(address_of(the_heap.top_chunk) + P, end - MiB);
    // The only free range left for the break starts where the mapping ends.
    ASSERT_TRUE(sim::untake(end - MiB, MiB));
    ASSERT_TRUE(sim::take(sim::window_base(), end - 2 * MiB - sim::window_base()));

    chunk* old_top = the_heap.top_chunk;
    void* joined = alloc(0x20000 - 4);
    ASSERT_EQ(chunk_for(joined), old_top);  // the new space continued the old top
    ASSERT_EQ(current_break(), end - MiB + 0x21000);
    release(filler);
    release(joined);

    EXPECT_EQ(current_break(), end - MiB);
    EXPECT_EQ(address_of(the_heap.top_chunk) + size_of(the_heap.top_chunk), end - MiB);
    // Every byte of the remaining top chunk is still there to be handed out.
    void* all = alloc(size_of(the_heap.top_chunk) - MIN_CHUNK_SIZE - 4);
    ASSERT_NE(all, nullptr);
    std::memset(all, 0xA5, size_for(all) - 4);
}

}  // namespace
}  // namespace vellum::test
