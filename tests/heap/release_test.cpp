// Release onto the fast lists, coalescing into the unsorted bin and the top
// chunk, the follow-up at the trigger, and draining of the fast lists.
#include "heap_fixture.h"

namespace vellum::test {
namespace {

class release_test : public heap_test {};

// Named by the chunk each request produces: the request plus 4 bytes, so 12 gives 16 and 100 gives
// 104.
constexpr word REQ_16 = 12;
constexpr word REQ_24 = 20;
constexpr word REQ_72 = 68;
constexpr word REQ_80 = 76;
constexpr word REQ_104 = 100;

TEST_F(release_test, null_changes_nothing) {
    alloc(REQ_104);
    const heap_state before = the_heap;
    dlfree(nullptr);
    EXPECT_EQ(std::memcmp(&before, &the_heap, sizeof before), 0);
}

TEST_F(release_test, fast_eligible_sizes_go_on_their_lists_unchanged) {
    struct row {
        word request;
        int list;  // -1: not fast-eligible
    };
    // A list's number is the chunk size divided by 8, less 2, so 16 goes to list 0 and 72 to list
    // 7. 80 is over the limit.
    for (const row r : {row{REQ_16, 0}, row{REQ_24, 1}, row{REQ_72, 7}, row{REQ_80, -1}}) {
        void* p = alloc(r.request);
        // In the last row this block lies between p and the top chunk; without it the 80-byte
        // chunk would merge into the top and never reach the unsorted bin.
        void* guard = alloc(REQ_16);
        const word word_before = chunk_for(p)->size_word;
        release(p);
        if (r.list >= 0) {
            EXPECT_EQ(the_heap.fast_bins[r.list], chunk_for(p)) << r.request;
            EXPECT_EQ(chunk_for(p)->size_word, word_before);
            EXPECT_TRUE(chunk_for(guard)->size_word & PRIOR_IN_USE);
            EXPECT_EQ(the_heap.fast_limit, 72u | ANY_FREED | FAST_PENDING);
        } else {
            EXPECT_TRUE(in_bin(UNSORTED_BIN, p)) << r.request;
        }
    }
    // These lists would take 80 and 88 bytes, which the default limit of 72 keeps out.
    EXPECT_EQ(the_heap.fast_bins[8], nullptr);
    EXPECT_EQ(the_heap.fast_bins[9], nullptr);
}

TEST_F(release_test, a_chunk_between_chunks_in_use_is_placed_alone_with_its_footer) {
    alloc(REQ_16);
    void* p = alloc(REQ_104);
    void* next = alloc(REQ_16);
    release(p);
    EXPECT_EQ(unsorted_count(), 1);
    EXPECT_TRUE(in_bin(UNSORTED_BIN, p));
    // The footer lies in the next chunk's prior_size and counts only while that chunk's
    // PRIOR_IN_USE is clear, so the two must change together.
    EXPECT_EQ(chunk_for(next)->prior_size, 104u);
    EXPECT_FALSE(chunk_for(next)->size_word & PRIOR_IN_USE);
}

TEST_F(release_test, a_chunk_between_free_neighbours_merges_all_three) {
    void* a = alloc(REQ_104);
    void* b = alloc(REQ_104);
    void* c = alloc(REQ_104);
    alloc(REQ_16);
    release(a);
    release(c);
    alloc(0x3000);  // sorts a and c into small bin 13
    ASSERT_TRUE(in_bin(13, a) && in_bin(13, c));
    release(b);
    EXPECT_EQ(unsorted_count(), 1);
    // The merged chunk begins at a, the lowest of the three, and has 3 times 104 bytes. Both
    // neighbours must leave bin 13 first, or the bin would link into the middle of a free chunk.
    EXPECT_EQ(the_heap.bins[UNSORTED_BIN].forward, chunk_for(a));
    EXPECT_EQ(size_of(chunk_for(a)), 312u);
    EXPECT_FALSE(in_bin(13, a) || in_bin(13, c));
    EXPECT_TRUE(bin_is_marked(the_heap, 13));  // coalescing clears no bit
}

// Chunks on fast lists keep their in-use marks, so coalescing passes them by on both sides until
// the lists are drained.
TEST_F(release_test, a_chunk_does_not_merge_with_fast_neighbours) {
    void* before = alloc(REQ_16);
    void* p = alloc(REQ_104);
    void* after = alloc(REQ_16);
    alloc(REQ_16);
    release(before);
    release(after);
    release(p);
    EXPECT_EQ(size_of(chunk_for(p)), 104u);
    EXPECT_TRUE(in_bin(UNSORTED_BIN, p));
    // The fast successor now records p as free.
    EXPECT_FALSE(chunk_for(after)->size_word & PRIOR_IN_USE);
    EXPECT_EQ(the_heap.fast_bins[0], chunk_for(after));
}

// A chunk beside the top never passes through the unsorted bin: the top's start moves down to it.
TEST_F(release_test, a_chunk_before_the_top_merges_into_it) {
    alloc(REQ_16);
    void* p = alloc(REQ_104);
    const word top_size = size_of(the_heap.top_chunk);
    release(p);
    EXPECT_EQ(the_heap.top_chunk, chunk_for(p));
    EXPECT_EQ(size_of(the_heap.top_chunk), top_size + 104);
    EXPECT_EQ(unsorted_count(), 0);
}

// A chunk that coalesces to exactly the trigger drains pending fast chunks;
// 8 bytes less does nothing more.
TEST_F(release_test, the_follow_up_starts_at_the_consolidation_trigger) {
    for (word merged : {CONSOLIDATE_TRIGGER - 8, CONSOLIDATE_TRIGGER}) {
        void* f = alloc(REQ_16);
        alloc(REQ_16);
        // The request gains 4 bytes and rounds up to merged. In the first pass the block after it
        // keeps big off the top chunk, which would otherwise lift the merged size past the
        // trigger.
        void* big = alloc(merged - 8);
        alloc(REQ_16);
        ASSERT_EQ(size_for(big), merged);
        // Must come before big, so that a fast chunk is pending when the size of big is weighed
        // against the trigger.
        release(f);
        release(big);
        const bool drained = the_heap.fast_bins[0] == nullptr;
        EXPECT_EQ(drained, merged >= CONSOLIDATE_TRIGGER) << merged;
        EXPECT_EQ((the_heap.fast_limit & FAST_PENDING) == 0, drained);
    }
}

TEST_F(release_test, draining_merges_adjacent_fast_chunks_whatever_the_list_order) {
    void* a = alloc(REQ_16);
    void* b = alloc(REQ_24);
    void* c = alloc(REQ_16);
    alloc(REQ_104);
    // a and c share list 0 while b, which lies between them, is on list 1, so the lists do not
    // follow address order. Whichever chunk is drained last has to join neighbours already placed,
    // giving 16 + 24 + 16 = 56 bytes.
    release(b);
    release(a);
    release(c);
    consolidate_fast_chunks(the_heap);
    expect_consistent();
    EXPECT_EQ(unsorted_count(), 1);
    EXPECT_EQ(the_heap.bins[UNSORTED_BIN].forward, chunk_for(a));
    EXPECT_EQ(size_of(chunk_for(a)), 56u);
    for (chunk* list : the_heap.fast_bins) {
        EXPECT_EQ(list, nullptr);
    }
}

TEST_F(release_test, draining_merges_a_fast_chunk_beside_the_top_into_it) {
    void* p = alloc(REQ_16);
    void* q = alloc(REQ_24);
    // Fast-eligible, so it goes on its list even though it borders the top; only draining joins
    // the two.
    release(q);
    const word top_size = size_of(the_heap.top_chunk);
    consolidate_fast_chunks(the_heap);
    expect_consistent();
    EXPECT_EQ(the_heap.top_chunk, chunk_for(q));
    EXPECT_EQ(size_of(the_heap.top_chunk), top_size + 24);
    (void)p;
}

TEST_F(release_test, consolidation_on_a_fresh_heap_only_initialises) {
    consolidate_fast_chunks(the_heap);
    EXPECT_EQ(the_heap.fast_limit, 72u);
    // Flags set by hand over empty lists show that draining clears FAST_PENDING alone and that
    // ANY_FREED outlives it. The flags share the word with the limit of 72, which must come
    // through unchanged.
    the_heap.fast_limit |= FAST_PENDING | ANY_FREED;
    consolidate_fast_chunks(the_heap);
    EXPECT_EQ(the_heap.fast_limit, 72u | ANY_FREED);
}

}  // namespace
}  // namespace vellum::test
