// realloc's null and zero cases as the C library has them, in-place resizing
// when the chunk holds the new size or what follows it can supply it, mapped
// blocks resized by the system, and contents kept across every move.
#include <malloc.h>

#include <cerrno>
#include <cstdlib>

#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

TEST(Realloc, NullPointerAllocates) {
    void* p = realloc(nullptr, 50);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(malloc_usable_size(p), 50u);
    EXPECT_TRUE(heap_consistent({p}));
    free(p);
}

TEST(Realloc, ZeroSizeReleasesAndGivesNull) {
    void* p = malloc(40);
    ASSERT_NE(p, nullptr);
    const std::uintptr_t released = address(p);
    errno = 0;
    EXPECT_EQ(realloc(p, 0), nullptr);
    EXPECT_EQ(errno, 0);
    // The released chunk waits on a fast list and is handed out next.
    void* again = malloc(40);
    EXPECT_EQ(address(again), released);
    free(again);
}

TEST(Realloc, InPlaceWhileTheChunkHoldsTheSize) {
    auto* p = static_cast<char*>(malloc(100));
    ASSERT_NE(p, nullptr);
    fill(p, 100, 1);
    const std::size_t sizes_in_place[] = {100, 90, 20};
    for (const std::size_t size : sizes_in_place) {
        const std::uintptr_t before = address(p);
        p = static_cast<char*>(realloc(p, size));
        ASSERT_EQ(address(p), before) << size;
        EXPECT_TRUE(holds_pattern(p, size, 1));
    }
    // Shrinking gave the spare tail back: the chunk is now the one for 20 bytes.
    EXPECT_EQ(malloc_usable_size(p), chunk_size_for(20) - 4);
    EXPECT_TRUE(heap_consistent({p}));
    const std::uintptr_t old_address = address(p);
    auto* moved = static_cast<char*>(realloc(p, 200));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(address(moved), old_address);
    EXPECT_TRUE(holds_pattern(moved, 20, 1));
    EXPECT_TRUE(heap_consistent({moved}));
    free(moved);
}

// Each step resizes the same block and checks the bytes that survive it.
TEST(Realloc, KeepsContentsAcrossSmallLargeAndMappedSizes) {
    const std::size_t steps[] = {10, 20, 100, 5000, 300000, 1000000, 600000, 200, 3, 70000, 1};
    void* p = nullptr;
    std::size_t held = 0;
    unsigned seed = 0;
    for (const std::size_t size : steps) {
        void* q = realloc(p, size);
        ASSERT_NE(q, nullptr) << size;
        const std::size_t kept = held < size ? held : size;
        EXPECT_TRUE(holds_pattern(q, kept, seed)) << "after resizing to " << size;
        ++seed;
        fill(q, size, seed);
        EXPECT_TRUE(heap_consistent({q})) << size;
        p = q;
        held = size;
    }
    free(p);
    EXPECT_TRUE(heap_consistent());
}

TEST(Realloc, MappedBlockStaysUnlessMostlyUnused) {
    void* p = malloc(1 << 20);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(is_mapped(p));
    fill(p, 700000, 5);
    const std::uintptr_t mapped_address = address(p);
    p = realloc(p, 700000);
    ASSERT_EQ(address(p), mapped_address);
    void* q = realloc(p, 10);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(address(q), mapped_address);
    EXPECT_FALSE(is_mapped(q));
    EXPECT_TRUE(holds_pattern(q, 10, 5));
    free(q);
}

// The shrink's tail goes back to the chunk after the block (or the top
// chunk), so growing back over it never moves the block.
TEST(Realloc, BreakBlockGrowsBackOverItsOwnTail) {
    auto* p = static_cast<char*>(malloc(4000));
    ASSERT_NE(p, nullptr);
    ASSERT_FALSE(is_mapped(p));
    fill(p, 4000, 3);
    const std::uintptr_t start = address(p);
    p = static_cast<char*>(realloc(p, 1000));
    ASSERT_EQ(address(p), start);
    EXPECT_TRUE(heap_consistent({p}));
    p = static_cast<char*>(realloc(p, 3900));
    ASSERT_EQ(address(p), start);
    EXPECT_TRUE(holds_pattern(p, 1000, 3));
    EXPECT_GE(malloc_usable_size(p), 3900u);
    EXPECT_TRUE(heap_consistent({p}));
    free(p);
}

// Sampled every few pages: a full check of each step would cost more than
// the resizing.
bool holds_pattern_sampled(const void* p, std::size_t n, unsigned seed) {
    constexpr std::size_t STRIDE = 4093;
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; i += STRIDE) {
        if (bytes[i] != pattern_byte(i, seed)) {
            return false;
        }
    }
    return n == 0 || bytes[n - 1] == pattern_byte(n - 1, seed);
}

// A mapped block grows through the system's remap (moving the mapping when it
// must) and shrinks in place, even to less than half of its size.
TEST(Realloc, MappedBlockGrowsAndShrinksThroughItsMapping) {
    constexpr std::size_t START = 1 << 20;
    constexpr std::size_t STEP = 768 << 10;
    constexpr std::size_t END = 16 << 20;
    void* p = malloc(START);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(is_mapped(p));
    fill(p, START, 4);
    std::size_t held = START;
    for (std::size_t size = START + STEP; size <= END; size += STEP) {
        p = realloc(p, size);
        ASSERT_NE(p, nullptr) << size;
        ASSERT_TRUE(is_mapped(p)) << size;
        ASSERT_TRUE(holds_pattern_sampled(p, held, 4)) << size;
        // The new part follows on from the old in the same pattern.
        for (std::size_t i = held; i < size; ++i) {
            static_cast<unsigned char*>(p)[i] = pattern_byte(i, 4);
        }
        held = size;
    }
    EXPECT_TRUE(heap_consistent({p}));
    const std::uintptr_t grown = address(p);
    p = realloc(p, held / 3);
    EXPECT_EQ(address(p), grown);
    EXPECT_TRUE(holds_pattern_sampled(p, held / 3, 4));
    EXPECT_TRUE(heap_consistent({p}));
    free(p);
}

// Called through pointers, so that the compiler does not take the block as
// gone after a resize that the test expects to fail.
void* (*volatile resize_block)(void*, std::size_t) = realloc;
void* (*volatile resize_array)(void*, std::size_t, std::size_t) = reallocarray;

TEST(Realloc, FailureKeepsTheBlock) {
    const std::size_t too_large[] = {0xFFFFFFF0u, 0xC0000000u};
    void* p = malloc(64);
    ASSERT_NE(p, nullptr);
    fill(p, 64, 9);
    for (const std::size_t size : too_large) {
        errno = 0;
        EXPECT_EQ(resize_block(p, size), nullptr) << size;
        EXPECT_EQ(errno, ENOMEM) << size;
        EXPECT_TRUE(holds_pattern(p, 64, 9));
    }
    EXPECT_TRUE(heap_consistent({p}));
    free(p);
}

TEST(Realloc, ArrayProductOverflowFailsAndKeepsTheBlock) {
    void* p = malloc(16);
    ASSERT_NE(p, nullptr);
    errno = 0;
    EXPECT_EQ(resize_array(p, 0x10000, 0x10001), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    void* q = resize_array(p, 100, 8);
    ASSERT_NE(q, nullptr);
    EXPECT_GE(malloc_usable_size(q), 800u);
    free(q);
}

}  // namespace
}  // namespace vellum::preload::test
