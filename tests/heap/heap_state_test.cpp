// Request normalisation, large-bin numbering and the initialised state.
#include <gtest/gtest.h>

#include "heap_fixture.h"

namespace vellum::test {
namespace {

TEST(chunk_size_for, normalises_requests_to_chunk_sizes) {
    struct row {
        word first, last, size;
    };
    // A chunk is the request plus 4, rounded up to 8 and never below 16: 12 gives 16, and 13 gives
    // 17 and so 24. The rows cover both sides of 72, the largest fast size, and of 256, the first
    // large size, then the highest requests.
    const row rows[] = {
        {0, 12, 16},
        {13, 20, 24},
        {61, 68, 72},
        {69, 76, 80},
        {237, 244, 248},
        {245, 252, 256},
        {0xFFFFFFD5, 0xFFFFFFDC, 0xFFFFFFE0},
        {0xFFFFFFDD, 0xFFFFFFDF, 0xFFFFFFE8},
    };
    for (const row& r : rows) {
        for (word request = r.first; request != r.last + 1; ++request) {
            EXPECT_EQ(chunk_size_for(request), r.size) << "request " << request;
        }
    }
}

// The highest set bit picks a group of four bins and the next two bits pick one of them: 0x140 is
// 0x100 plus one quarter, so bin 33. Sizes from 0x1000000 up share the last bin, 95.
TEST(large_bin_index, splits_each_power_of_two_into_four_bins) {
    struct row {
        word size;
        int bin;
    };
    const row rows[] = {
        {0x100, 32},    {0x13F, 32},     {0x140, 33},      {0x1F8, 35},      {0x200, 36},
        {0x3F8, 39},    {0x400, 40},     {0x7F8, 43},      {0x20000, 68},    {0x3FFF8, 71},
        {0x40000, 72},  {0x7FFF8, 75},   {0x800000, 92},   {0xDFFFF8, 94},   {0xE00000, 95},
        {0xFFFFF8, 95}, {0x1000000, 95}, {0x7FFFFFF8, 95}, {0xFFFFFFE8, 95},
    };
    for (const row& r : rows) {
        EXPECT_EQ(large_bin_index(r.size), r.bin) << std::hex << "size 0x" << r.size;
    }
}

TEST(large_bin_index, is_monotonic_and_each_bin_is_one_width) {
    int previous = FIRST_LARGE_BIN;
    for (word size = SMALL_LIMIT; size < 0x1000000; size += 8) {
        const int bin = large_bin_index(size);
        ASSERT_GE(bin, previous) << size;
        // Together the two limits mean that no bin is skipped and none comes back at a larger
        // size.
        ASSERT_LE(bin, previous + 1) << size;
        previous = bin;
    }
    EXPECT_EQ(previous, LAST_BIN);
}

class init_heap_state_test : public heap_test {};

TEST_F(init_heap_state_test, sets_defaults_and_self_linked_heads) {
    heap_state& s = the_heap;
    init_heap_state(s);
    // Starts at 1 because bins[0] holds no list; its links stay null, as checked below.
    for (int i = 1; i < BIN_COUNT; ++i) {
        EXPECT_EQ(s.bins[i].forward, bin_at(s, i)) << i;
        EXPECT_EQ(s.bins[i].backward, bin_at(s, i)) << i;
    }
    EXPECT_EQ(s.bins[0].forward, nullptr);
    EXPECT_EQ(s.bins[0].backward, nullptr);
    // The top starts as the unsorted bin's head, which reads as a chunk of size 0, so the first
    // request finds no room and grows the heap without a null test.
    EXPECT_EQ(s.top_chunk, unsorted_bin(s));
    EXPECT_EQ(size_of(s.top_chunk), 0u);
    EXPECT_EQ(s.fast_limit, 72u);
    EXPECT_EQ(s.trim_threshold, 0x40000u);
    EXPECT_EQ(s.map_threshold, 0x40000u);
    EXPECT_EQ(s.map_count_max, 65536);
    EXPECT_EQ(s.top_padding, 0u);
    EXPECT_EQ(s.break_flags, BREAK_CONTIGUOUS);
    EXPECT_EQ(s.page_size, 4096u);
    for (chunk* list : s.fast_bins) {
        EXPECT_EQ(list, nullptr);
    }
    for (word w : s.bin_map) {
        EXPECT_EQ(w, 0u);
    }
}

}  // namespace
}  // namespace vellum::test
