// Heap growth: mappings of their own, break growth joined to the old top or
// fenced off from it, the fallback mapping and the failures.
#include <cerrno>

#include "heap/stretch_log.h"
#include "heap_fixture.h"

namespace vellum::test {
namespace {

// Adds what the growth tests share: a raw read of heap memory, and a setup that leaves an old top
// which the next growth cannot extend in place.
class grow_test : public heap_test {
  protected:
    // The two fence words sit only 4 bytes apart, too close for each to have a chunk header of its
    // own, so they are read by address.
    static word word_at(word address) {
        return *reinterpret_cast<const word*>(static_cast<std::uintptr_t>(address));
    }

    // A first request that fills the first range, leaving a top chunk of
    // top_size bytes; then the range after it is taken, so that the next
    // growth lands elsewhere.
    chunk* top_of_size_before_a_gap(word top_size) {
        // The request plus 4 bytes makes a chunk of R - top_size. Growth asks for that chunk plus
        // 16 bytes, rounded up to pages, which for a top_size of 16, 24 or 32 comes to exactly R,
        // so nothing of the range is left to commit.
        void* p = alloc(R - top_size - 4);
        EXPECT_EQ(size_for(p), R - top_size);
        EXPECT_EQ(size_of(the_heap.top_chunk), top_size);
        EXPECT_TRUE(sim::take(base() + R, R));
        return the_heap.top_chunk;
    }
};

// Chunk 104 plus a 16-byte minimum top needs 120 bytes, so one page is committed. The user pointer
// lies 8 bytes into the chunk.
TEST_F(grow_test, the_first_request_makes_one_page_the_top_chunk) {
    void* p = alloc(100);
    EXPECT_EQ(address_of(p), base() + 8);
    EXPECT_EQ(the_heap.break_bytes, P);
    EXPECT_EQ(the_heap.break_bytes_peak, P);
    EXPECT_EQ(address_of(the_heap.top_chunk), base() + 104);
    EXPECT_EQ(size_of(the_heap.top_chunk), P - 104);
    EXPECT_EQ(sim::calls(sim::call::reserve), 1u);
    EXPECT_EQ(sim::calls(sim::call::commit), 1u);
    EXPECT_EQ(sim::committed_bytes(), P);
}

TEST_F(grow_test, growth_that_continues_the_top_joins_it_and_asks_only_the_missing_part) {
    alloc(100);
    for (int i = 0; i < 8; ++i) {
        const word old_top = size_of(the_heap.top_chunk);
        const word brk = current_break();
        void* p = alloc(5000);
        ASSERT_NE(p, nullptr);
        // A request of 5000 makes a chunk of 5008, and 16 bytes must remain as top. In the first
        // round the old top has 3992 bytes, so 1032 are missing and one page is asked; in the
        // fifth it has 344, so 4680 are missing and two pages are asked.
        const word asked = (5008 + 16 - old_top + P - 1) & ~(P - 1);
        EXPECT_EQ(current_break(), brk + (old_top >= 5024 ? 0 : asked));
    }
    EXPECT_EQ(the_stretches.count, 1);
    EXPECT_TRUE(the_heap.break_flags & BREAK_CONTIGUOUS);
}

TEST_F(grow_test, requests_from_the_mapping_threshold_on_get_mappings_of_their_own) {
    struct row {
        word request;
        bool mapped;
    };
    alloc(100);
    // The threshold of 0x40000 applies to the chunk, not the request: 0x3FFF4 makes a chunk of
    // 0x3FFF8 and stays in the break, while one byte more rounds up to 0x40000 and is mapped. That
    // chunk still takes 0x41000 bytes, since a mapping needs a little more than the chunk before
    // page rounding.
    for (const row r : {row{0x3FFF4, false}, row{0x3FFF5, true}, row{0x40000, true}}) {
        const std::int32_t count = the_heap.map_count;
        const word bytes = the_heap.mapped_bytes;
        void* p = alloc(r.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(the_heap.map_count, count + (r.mapped ? 1 : 0)) << std::hex << r.request;
        if (r.mapped) {
            EXPECT_EQ(the_heap.mapped_bytes, bytes + 0x41000);
            EXPECT_EQ(chunk_for(p)->size_word, 0x41000u | IS_MAPPED);
            EXPECT_EQ(chunk_for(p)->prior_size, 0u);
        }
    }
    EXPECT_EQ(the_heap.map_count_peak, 2);
    EXPECT_EQ(the_heap.mapped_bytes_peak, 0x82000u);
    EXPECT_EQ(sim::mapping_count(), 2u);
}

// The mapping starts 4 bytes off, so the chunk moves up by 4 to align the user pointer. prior_size
// and the chunk's size must still add up to 0x41000, because release needs both to find the whole
// mapping again.
TEST_F(grow_test, a_misaligned_mapping_is_corrected_and_recorded_in_prior_size) {
    sim::config c;
    c.map_misalign = 4;
    start(c);
    void* p = alloc(0x40000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(address_of(p) % 8, 0u);
    EXPECT_EQ(chunk_for(p)->prior_size, 4u);
    EXPECT_EQ(size_for(p), 0x41000u - 4);
    release(p);
    EXPECT_EQ(sim::mapping_count(), 0u);
}

TEST_F(grow_test, a_released_mapped_chunk_leaves_the_address_space_and_the_statistics) {
    void* p = alloc(0x50000);
    ASSERT_EQ(the_heap.map_count, 1);
    // Taken after the allocation, so that the comparison covers the release alone: a mapped chunk
    // goes back without setting ANY_FREED or FAST_PENDING.
    const word fast_limit = the_heap.fast_limit;
    release(p);
    EXPECT_EQ(the_heap.map_count, 0);
    EXPECT_EQ(the_heap.mapped_bytes, 0u);
    EXPECT_EQ(the_heap.fast_limit, fast_limit);
    EXPECT_EQ(sim::mapping_count(), 0u);
    EXPECT_EQ(sim::calls(sim::call::unmap), 1u);
}

TEST_F(grow_test, at_map_count_max_large_requests_come_from_the_break) {
    alloc(100);
    // With no mapping live this sets the limit to 0, so the next request is already at it.
    the_heap.map_count_max = the_heap.map_count;
    void* p = alloc(0x40000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(the_heap.map_count, 0);
    EXPECT_FALSE(chunk_for(p)->size_word & IS_MAPPED);
}

TEST_F(grow_test, a_refused_mapping_falls_back_to_the_break) {
    alloc(100);
    sim::fail_next(sim::call::map);
    void* p = alloc(0x40000);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(chunk_for(p)->size_word & IS_MAPPED);
}

// The fallback mapping serves as break space, so it counts in break_bytes and not in the mapping
// statistics, which cover only chunks with a mapping of their own. Later growth cannot be expected
// to follow it, hence the cleared BREAK_CONTIGUOUS.
TEST_F(grow_test, when_the_break_cannot_grow_a_fallback_mapping_becomes_the_top) {
    sim::fail_always(sim::call::reserve);
    void* p = alloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(the_heap.break_flags & BREAK_CONTIGUOUS);
    EXPECT_EQ(the_heap.break_bytes, FALLBACK_MAP_SIZE);
    EXPECT_EQ(the_heap.map_count, 0);
    EXPECT_EQ(the_heap.mapped_bytes, 0u);
    sim::extent e{};
    ASSERT_TRUE(sim::find_extent(address_of(p), e));
    EXPECT_TRUE(e.mapping);
    EXPECT_EQ(e.size, FALLBACK_MAP_SIZE);
    EXPECT_EQ(size_of(the_heap.top_chunk), FALLBACK_MAP_SIZE - 104);
}

TEST_F(grow_test, no_break_request_of_two_gib_or_more_is_made) {
    alloc(100);
    const unsigned reserves = sim::calls(sim::call::reserve);
    const unsigned commits = sim::calls(sim::call::commit);
    errno = 0;
    // Calls dlmalloc directly so that errno is read before the consistency walk runs. The chunk is
    // 0x80000008; with 16 bytes added and the old top's 3992 taken off, page rounding gives
    // exactly 0x80000000, the first size not asked of the break.
    EXPECT_EQ(dlmalloc(0x80000000u), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(sim::calls(sim::call::reserve), reserves);
    EXPECT_EQ(sim::calls(sim::call::commit), commits);
    EXPECT_EQ(sim::calls(sim::call::map), 2u);  // its own mapping, then the fallback
    expect_consistent();
}

TEST_F(grow_test, the_largest_chunk_size_fails_with_nothing_changed) {
    alloc(100);
    const heap_state before = the_heap;
    // A failure reports itself through set_errno, which is therefore left out of the count.
    const auto system_calls = [] { return sim::total_calls() - sim::calls(sim::call::set_errno); };
    const unsigned calls = system_calls();
    errno = 0;
    // The chunk size is 0xFFFFFFE8, which wraps to 0 in 32 bits when rounded up to a page, so the
    // request has to fail before anything is asked of the system.
    EXPECT_EQ(dlmalloc(0xFFFFFFDF), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(std::memcmp(&before, &the_heap, sizeof before), 0);
    EXPECT_EQ(system_calls(), calls);
}

// The part of an old top that is kept is its size less 12, rounded down to 8. For 16 bytes that is
// 0, so the first fence overwrites the old top's own size word and there is nothing to release.
TEST_F(grow_test, an_old_top_of_16_bytes_becomes_the_fence_pair) {
    chunk* old_top = top_of_size_before_a_gap(16);
    alloc(100);
    EXPECT_EQ(word_at(address_of(old_top) + 4), FENCE_WORD);
    EXPECT_EQ(word_at(address_of(old_top) + 8), FENCE_WORD);
    EXPECT_FALSE(the_heap.fast_limit & ANY_FREED);
    EXPECT_EQ(address_of(the_heap.top_chunk), base() + 2 * R + 104);
}

// 24 less 12 rounds down to 8, below the 16-byte minimum chunk. Such a remnant cannot go on a
// list, so it stays marked in use for good.
TEST_F(grow_test, an_old_top_of_24_bytes_keeps_an_8_byte_remnant_in_use) {
    chunk* old_top = top_of_size_before_a_gap(24);
    alloc(100);
    EXPECT_EQ(old_top->size_word, 8u | PRIOR_IN_USE);
    EXPECT_EQ(word_at(address_of(old_top) + 12), FENCE_WORD);
    EXPECT_EQ(word_at(address_of(old_top) + 16), FENCE_WORD);
    EXPECT_FALSE(the_heap.fast_limit & ANY_FREED);
}

// 32 less 12 rounds down to 16, the smallest chunk that can be released. Fast chunks still count
// as in use, so the first fence keeps its PRIOR_IN_USE bit.
TEST_F(grow_test, an_old_top_of_32_bytes_is_released_to_fast_list_0) {
    chunk* old_top = top_of_size_before_a_gap(32);
    alloc(100);
    EXPECT_EQ(the_heap.fast_bins[0], old_top);
    EXPECT_TRUE(the_heap.fast_limit & FAST_PENDING);
    EXPECT_EQ(word_at(address_of(old_top) + 20), FENCE_WORD);
    EXPECT_EQ(word_at(address_of(old_top) + 24), FENCE_WORD);
}

// An old top of 0x20010 bytes leaves a chunk of 0x20000, the trigger size,
// which goes to the unsorted bin without trimming the break.
TEST_F(grow_test, an_old_top_of_0x20010_bytes_is_released_whole_without_trimming) {
    void* first = alloc(0x30000 - 16 - 4);  // one range of 0x30000, top 16
    release(first);                         // top 0x30000, below the trim threshold
    ASSERT_EQ(size_of(the_heap.top_chunk), 0x30000u);
    alloc(0x30000 - 0x20010 - 4);
    chunk* old_top = the_heap.top_chunk;
    ASSERT_EQ(size_of(old_top), 0x20010u);
    ASSERT_TRUE(sim::take(base() + 0x30000, R));
    // The chunk of 0x20008 needs 0x20018 bytes, 8 more than the old top has, so the first request
    // asks for a single page. It lands past the taken range and cannot join the old top.
    void* p = alloc(0x20004);
    ASSERT_NE(p, nullptr);
    const word start = base() + 0x40000;
    EXPECT_EQ(chunk_for(p), chunk_at(start));
    EXPECT_EQ(old_top->size_word, 0x20000u | PRIOR_IN_USE);
    EXPECT_TRUE(in_bin(UNSORTED_BIN, user_pointer(old_top)));
    EXPECT_EQ(word_at(address_of(old_top) + 0x20004), 4u);  // the first fence now marks it free
    EXPECT_EQ(word_at(address_of(old_top) + 0x20008), FENCE_WORD);
    EXPECT_EQ(the_heap.trim_threshold, TRIM_THRESHOLD_DEFAULT);
    // The second request asked again for the old top's bytes, up to a page.
    EXPECT_EQ(current_break(), start + 0x22000);
    // The taken range of R bytes is counted too, so the sum, 0x62000, is the distance from base()
    // to the current break.
    EXPECT_EQ(the_heap.break_bytes, 0x30000u + 0x1000 + R + 0x21000);
    EXPECT_EQ(the_stretches.count, 2);
}

// The first page alone holds the 104-byte chunk and a 16-byte top, so losing the second request
// does no harm.
TEST_F(grow_test, a_failed_second_request_leaves_the_new_top_at_the_first_space) {
    top_of_size_before_a_gap(32);
    sim::fail_next(sim::call::commit, 1);  // the second request's commit
    void* p = alloc(100);
    ASSERT_NE(p, nullptr);
    const word start = base() + 2 * R;
    EXPECT_EQ(chunk_for(p), chunk_at(start));
    EXPECT_EQ(current_break(), start + P);
    EXPECT_EQ(size_of(the_heap.top_chunk), P - 104);
    EXPECT_TRUE(the_heap.break_flags & BREAK_CONTIGUOUS);
}

TEST_F(grow_test, a_second_request_elsewhere_is_not_used_and_the_carve_may_fail) {
    chunk* old_top = top_of_size_before_a_gap(32);
    ASSERT_TRUE(sim::take(base() + 3 * R, R));
    errno = 0;
    // The 32 bytes of old top come off R + 32, so the first request asks for exactly R and fills
    // the gap between the two taken ranges. The second can only land beyond them, and a top of R
    // is 32 bytes short.
    EXPECT_EQ(dlmalloc(R + 12), nullptr);  // chunk R + 16 needs R + 32
    EXPECT_EQ(errno, ENOMEM);
    expect_consistent();
    const word start = base() + 2 * R;
    EXPECT_FALSE(the_heap.break_flags & BREAK_CONTIGUOUS);
    EXPECT_EQ(the_heap.top_chunk, chunk_at(start));
    EXPECT_EQ(size_of(the_heap.top_chunk), R);
    EXPECT_EQ(the_heap.fast_bins[0], old_top);  // closed off and released all the same
    EXPECT_NE(alloc(100), nullptr);
}

}  // namespace
}  // namespace vellum::test
