// The order in which allocation finds chunks: fast lists, small bins, the
// unsorted pass, large-bin best fit, the bin-map scan and the top chunk.
#include <cerrno>

#include "heap_fixture.h"

namespace vellum::test {
namespace {

class allocate_test : public heap_test {};

// Requests whose chunk sizes the tests name.
constexpr word REQ_16 = 12;      // chunk 16, fast list 0
constexpr word REQ_104 = 100;    // chunk 104, small bin 13
constexpr word REQ_112 = 108;    // chunk 112, small bin 14
constexpr word REQ_208 = 200;    // chunk 208
constexpr word SORTER = 0x3000;  // a large request that no freed chunk serves

TEST_F(allocate_test, refuses_requests_from_the_limit_on_without_initialising) {
    for (word request : {REQUEST_LIMIT, REQUEST_LIMIT + 1, 0xFFFFFFFFu}) {
        errno = 0;
        EXPECT_EQ(dlmalloc(request), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(the_heap.fast_limit, 0u);
    }
}

TEST_F(allocate_test, first_request_initialises_and_grows) {
    void* p = alloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(the_heap.fast_limit, 72u);
    EXPECT_EQ(size_for(p), 16u);
    EXPECT_EQ(address_of(p) % 8, 0u);
}

TEST_F(allocate_test, before_any_release_everything_comes_from_the_top) {
    void* a = alloc(REQ_16);
    void* b = alloc(REQ_16);
    void* c = alloc(REQ_104);
    EXPECT_EQ(address_of(b), address_of(a) + 16);
    EXPECT_EQ(address_of(c), address_of(b) + 16);
    EXPECT_EQ(address_of(the_heap.top_chunk), address_of(chunk_for(c)) + 104);
}

TEST_F(allocate_test, fast_lists_are_last_in_first_out) {
    void* a = alloc(REQ_16);
    void* b = alloc(REQ_16);
    alloc(REQ_16);
    release(a);
    release(b);
    EXPECT_EQ(alloc(REQ_16), b);
    EXPECT_EQ(alloc(REQ_16), a);
}

TEST_F(allocate_test, small_bins_serve_oldest_first) {
    void* p[3];
    for (void*& q : p) {
        q = alloc(REQ_104);
        alloc(REQ_16);  // keeps the chunks apart
    }
    for (void* q : p) {
        release(q);
    }
    alloc(REQ_208);  // sorts all three into small bin 13
    EXPECT_TRUE(in_bin(13, p[0]) && in_bin(13, p[1]) && in_bin(13, p[2]));
    for (void* q : p) {
        EXPECT_EQ(alloc(REQ_104), q);
    }
}

TEST_F(allocate_test, exact_fit_returns_at_once_and_leaves_later_chunks_unsorted) {
    void* p[3];
    for (void*& q : p) {
        q = alloc(REQ_104);
        alloc(REQ_16);
    }
    for (void* q : p) {
        release(q);
    }
    EXPECT_EQ(alloc(REQ_104), p[0]);
    EXPECT_EQ(unsorted_count(), 2);
    EXPECT_TRUE(in_bin(UNSORTED_BIN, p[1]) && in_bin(UNSORTED_BIN, p[2]));
}

TEST_F(allocate_test, eight_bytes_of_slack_are_handed_out_whole) {
    void* p = alloc(REQ_112);
    alloc(REQ_16);
    release(p);
    void* q = alloc(REQ_104);
    EXPECT_EQ(q, p);
    EXPECT_EQ(size_for(q), 112u);
}

TEST_F(allocate_test, a_bin_emptied_by_allocation_keeps_its_bit_until_a_scan_clears_it) {
    void* p = alloc(REQ_104);
    alloc(REQ_16);
    release(p);
    alloc(SORTER);  // sorts p into bin 13
    ASSERT_TRUE(in_bin(13, p));
    EXPECT_EQ(alloc(REQ_104), p);
    EXPECT_TRUE(bin_is_marked(the_heap, 13));
    alloc(REQ_16);  // scans from bin 3 upward and meets the stale mark
    EXPECT_FALSE(bin_is_marked(the_heap, 13));
}

TEST_F(allocate_test, large_bin_ties_follow_the_placement_rule) {
    constexpr word REQ_0x440 = 0x43C;
    constexpr word REQ_0x480 = 0x47C;
    void* x1 = alloc(REQ_0x480);
    alloc(REQ_16);
    void* y1 = alloc(REQ_0x440);
    alloc(REQ_16);
    void* y2 = alloc(REQ_0x440);
    alloc(REQ_16);
    void* x2 = alloc(REQ_0x480);
    alloc(REQ_16);
    release(x1);
    release(y1);
    release(y2);
    alloc(SORTER);
    release(x2);
    alloc(SORTER);
    // Bin 40, largest first: x2 x1 y1 y2.
    chunk* head = bin_at(the_heap, 40);
    const chunk* expected[] = {chunk_for(x2), chunk_for(x1), chunk_for(y1), chunk_for(y2)};
    chunk* c = head->forward;
    for (const chunk* e : expected) {
        ASSERT_EQ(c, e);
        c = c->forward;
    }
    EXPECT_EQ(c, head);
    // An equal size at the tail is returned first; one in front of a larger
    // member of its size is returned after it.
    EXPECT_EQ(alloc(REQ_0x440), y2);
    EXPECT_EQ(alloc(REQ_0x440), y1);
    EXPECT_EQ(alloc(REQ_0x480), x1);
    EXPECT_EQ(alloc(REQ_0x480), x2);
}

TEST_F(allocate_test, split_remainder_serves_runs_of_small_requests_in_order) {
    void* big = alloc(1000);
    alloc(REQ_16);
    release(big);
    void* first = alloc(REQ_104);  // sorted, found through the map, split
    EXPECT_EQ(first, big);
    ASSERT_EQ(the_heap.split_remainder, chunk_plus(chunk_for(big), 104));
    void* second = alloc(REQ_208);
    void* third = alloc(REQ_104);
    EXPECT_EQ(address_of(second), address_of(first) + 104);
    EXPECT_EQ(address_of(third), address_of(second) + 208);
}

TEST_F(allocate_test, a_remainder_of_exactly_nb_plus_16_is_sorted_then_split_by_the_scan) {
    // A 360-byte chunk split for 104 bytes leaves 256 = 240 + 16.
    void* big = alloc(356);
    alloc(REQ_16);
    release(big);
    alloc(REQ_104);
    chunk* remainder = the_heap.split_remainder;
    ASSERT_EQ(size_of(remainder), 256u);
    void* p = alloc(236);  // chunk 240
    EXPECT_EQ(chunk_for(p), remainder);
    EXPECT_EQ(the_heap.split_remainder, chunk_plus(remainder, 240));
    EXPECT_EQ(size_of(the_heap.split_remainder), 16u);
    EXPECT_TRUE(bin_is_marked(the_heap, 32));  // it went through its bin
}

TEST_F(allocate_test, large_requests_drain_the_fast_lists_small_ones_do_not) {
    void* f = alloc(REQ_16);
    alloc(REQ_16);
    void* p = alloc(REQ_104);
    alloc(REQ_16);
    release(f);
    release(p);
    alloc(REQ_208);  // small: sorts p, leaves f on its list
    EXPECT_EQ(the_heap.fast_bins[0], chunk_for(f));
    EXPECT_TRUE(the_heap.fast_limit & FAST_PENDING);
    alloc(SORTER);  // large: drains first
    EXPECT_EQ(the_heap.fast_bins[0], nullptr);
    EXPECT_FALSE(the_heap.fast_limit & FAST_PENDING);
}

TEST_F(allocate_test, the_top_chunk_keeps_min_chunk_size) {
    void* first = alloc(REQ_104);
    const word top = size_of(the_heap.top_chunk);
    ASSERT_EQ(top, 4096u - 104);
    const word brk = current_break();
    // nb = top - 16 is carved and leaves exactly 16 bytes.
    void* p = alloc(top - 16 - 4);
    EXPECT_EQ(size_for(p), top - 16);
    EXPECT_EQ(size_of(the_heap.top_chunk), 16u);
    EXPECT_EQ(current_break(), brk);
    (void)first;
}

TEST_F(allocate_test, a_top_chunk_of_nb_plus_8_makes_the_heap_grow) {
    alloc(REQ_104);
    const word top = size_of(the_heap.top_chunk);
    const word brk = current_break();
    void* p = alloc(top - 8 - 4);
    EXPECT_EQ(size_for(p), top - 8);
    EXPECT_EQ(current_break(), brk + 4096);
}

TEST_F(allocate_test, a_request_for_bin_95_that_no_chunk_serves_goes_to_the_top) {
    void* p = alloc(0x10000);
    alloc(REQ_16);
    release(p);
    alloc(SORTER);
    ASSERT_TRUE(bin_is_marked(the_heap, large_bin_index(0x10008)));
    the_heap.map_threshold = 0xFFFFFFFF;  // keep the huge request in the break
    const word brk = current_break();
    void* huge = alloc(0x1000000);
    ASSERT_NE(huge, nullptr);
    EXPECT_NE(chunk_for(huge), chunk_for(p));
    EXPECT_GT(current_break(), brk);
}

}  // namespace
}  // namespace vellum::test
