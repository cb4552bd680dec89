// The heap built with 16-byte chunk alignment: chunks begin 8 bytes into a
// unit so that user pointers are 16-aligned, every chunk size is a multiple
// of 16, and the top chunk, which ends on the break or a mapping's end, is 8
// bytes longer than a multiple of 16.
#include <cerrno>
#include <cstring>

#include "heap/stretch_log.h"
#include "heap_fixture.h"

namespace vellum::test {
namespace {

static_assert(CHUNK_ALIGNMENT == 16, "this test is built with VELLUM_CHUNK_ALIGNMENT=16");

class alignment_16_test : public heap_test {
  protected:
    static word word_at(word address) {
        return *reinterpret_cast<const word*>(static_cast<std::uintptr_t>(address));
    }

    static word top_end() { return address_of(the_heap.top_chunk) + size_of(the_heap.top_chunk); }
};

TEST_F(alignment_16_test, the_first_chunk_begins_8_bytes_into_the_break) {
    void* p = alloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(address_of(p), base() + 16);
    EXPECT_EQ(size_for(p), 112u);
    EXPECT_EQ(address_of(the_heap.top_chunk), base() + 120);
    EXPECT_EQ(top_end(), current_break());
    EXPECT_EQ(current_break() % P, 0u);
    EXPECT_EQ(size_of(the_heap.top_chunk) % 16, 8u);
}

TEST_F(alignment_16_test, chunk_sizes_are_multiples_of_16) {
    struct row {
        word request;
        word chunk;
    };
    const row rows[] = {{0, 16},  {1, 16},    {12, 16},   {13, 32},   {28, 32},     {29, 48},
                        {64, 80}, {100, 112}, {252, 256}, {253, 272}, {1000, 1008}, {4096, 4112}};
    for (const row r : rows) {
        void* p = alloc(r.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(size_for(p), r.chunk) << r.request;
        EXPECT_EQ(address_of(p) % 16, 0u) << r.request;
    }
}

TEST_F(alignment_16_test, requests_up_to_64_bytes_use_the_fast_lists) {
    alloc(0);
    EXPECT_EQ(the_heap.fast_limit & ~(ANY_FREED | FAST_PENDING), 80u);
    void* p = alloc(64);
    void* keep = alloc(64);
    release(p);
    EXPECT_EQ(the_heap.fast_bins[LAST_FAST_LIST], chunk_for(p));
    EXPECT_EQ(alloc(64), p);
    release(keep);
}

TEST_F(alignment_16_test, a_mapped_chunk_begins_8_bytes_into_its_mapping) {
    alloc(0);
    void* p = alloc(0x40000);
    ASSERT_NE(p, nullptr);
    chunk* c = chunk_for(p);
    EXPECT_EQ(address_of(p) % 16, 0u);
    EXPECT_TRUE(c->size_word & IS_MAPPED);
    EXPECT_EQ(c->prior_size, 8u);
    EXPECT_EQ((size_of(c) + 8) % P, 0u);
    EXPECT_EQ(the_heap.mapped_bytes, size_of(c) + 8);
    release(p);
    EXPECT_EQ(the_heap.map_count, 0);
    EXPECT_EQ(sim::mapping_count(), 0u);
}

TEST_F(alignment_16_test, an_old_top_that_new_space_does_not_continue_is_fenced_off) {
    // The range after the first is taken, so the first chunk fills the first
    // range up to a top chunk of 40 bytes and the next growth lands elsewhere.
    ASSERT_TRUE(sim::take(base() + R, R));
    void* first = alloc(R - 8 - 40 - 4);
    ASSERT_NE(first, nullptr);
    chunk* old_top = the_heap.top_chunk;
    ASSERT_EQ(size_of(old_top), 40u);
    void* p = alloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(address_of(p) % 16, 0u);
    EXPECT_EQ(size_of(old_top), 16u);
    EXPECT_EQ(word_at(address_of(old_top) + 20), FENCE_WORD);
    EXPECT_EQ(word_at(address_of(old_top) + 24), FENCE_WORD);
    EXPECT_EQ(the_stretches.count, 2);
    EXPECT_EQ(top_end() % 16, 0u);
    EXPECT_EQ(size_of(the_heap.top_chunk) % 16, 8u);
}

TEST_F(alignment_16_test, the_largest_requests_fail_with_nothing_changed) {
    alloc(100);
    const heap_state before = the_heap;
    const auto system_calls = [] { return sim::total_calls() - sim::calls(sim::call::set_errno); };
    const unsigned calls = system_calls();
    for (const word request : {REQUEST_LIMIT - 1, REQUEST_LIMIT, 0xFFFFFFDFu, 0xFFFFFFFFu}) {
        errno = 0;
        EXPECT_EQ(dlmalloc(request), nullptr) << std::hex << request;
        EXPECT_EQ(errno, ENOMEM);
    }
    EXPECT_EQ(std::memcmp(&before, &the_heap, sizeof before), 0);
    EXPECT_EQ(system_calls(), calls);
}

}  // namespace
}  // namespace vellum::test
