// malloc and free are the heap's for the whole program, and a block's usable
// size is what its chunk holds.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

TEST(Allocation, LibraryAllocationsComeFromTheHeap) {
    // strdup allocates inside the C library and operator new inside the C++
    // library; a chunk on a fast list is handed out again first, so each block
    // reappears from malloc only if it went back through this free.
    char* copy = strdup("twelve chars");
    ASSERT_NE(copy, nullptr);
    const std::uintptr_t copy_address = address(copy);
    free(copy);
    void* reused = malloc(13);
    EXPECT_EQ(address(reused), copy_address);
    free(reused);

    int* numbers = new int[4];
    const std::uintptr_t numbers_address = address(numbers);
    delete[] numbers;
    void* again = malloc(4 * sizeof(int));
    EXPECT_EQ(address(again), numbers_address);
    free(again);
}

class UsableSize : public ::testing::TestWithParam<std::size_t> {};

TEST_P(UsableSize, IsTheChunkLessItsHeader) {
    const std::size_t request = GetParam();
    void* p = malloc(request);
    ASSERT_NE(p, nullptr);
    const word size = size_of(chunk_of(p));
    const std::size_t usable = malloc_usable_size(p);
    EXPECT_GE(usable, request);
    EXPECT_EQ(usable, is_mapped(p) ? size - 8 : size - 4);
    EXPECT_EQ(address(p) % CHUNK_ALIGNMENT, 0u);
    fill(p, usable, 3);
    EXPECT_TRUE(heap_consistent({p}));
    EXPECT_TRUE(holds_pattern(p, usable, 3));
    free(p);
    EXPECT_TRUE(heap_consistent());
}

INSTANTIATE_TEST_SUITE_P(Requests, UsableSize,
                         ::testing::Values(0, 1, 12, 13, 68, 100, 244, 245, 4000, 300000, 2 << 20));

TEST(Allocation, UsableSizeOfNullIsZero) { EXPECT_EQ(malloc_usable_size(nullptr), 0u); }

TEST(Allocation, RefusedRequestSetsEnomem) {
    volatile std::size_t too_large = 0xFFFFFFF0u;
    errno = 0;
    EXPECT_EQ(malloc(too_large), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

TEST(Allocation, ReleaseOfNullIsIgnored) {
    free(nullptr);
    EXPECT_TRUE(heap_consistent());
}

}  // namespace
}  // namespace vellum::preload::test
