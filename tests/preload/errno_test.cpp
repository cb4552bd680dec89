// Successful calls leave errno as they found it, also when they reach the
// system: growth of the break through new ranges, mappings of their own,
// releases that trim the break or unmap, resizes that move a block.
#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

// The value errno holds before each call.
constexpr int ERRNO_BEFORE = 4343;
// Enough blocks of break space to need several new ranges.
constexpr int BREAK_BLOCKS = 64;
constexpr std::size_t BREAK_BLOCK_SIZE = 100000;
constexpr int MAPPED_BLOCKS = 8;
constexpr std::size_t MAPPED_BLOCK_SIZE = 1 << 20;

// Runs step with errno set beforehand and reports whether errno survived.
template <typename Step>
::testing::AssertionResult keeps_errno(const char* what, int i, Step step) {
    errno = ERRNO_BEFORE;
    const bool succeeded = step();
    const int after = errno;
    if (!succeeded) {
        return ::testing::AssertionFailure() << what << " " << i << " failed, errno " << after;
    }
    if (after != ERRNO_BEFORE) {
        return ::testing::AssertionFailure() << what << " " << i << " left errno " << after;
    }
    return ::testing::AssertionSuccess();
}

TEST(Errno, GrowthAndReleaseOfTheBreakLeaveIt) {
    std::vector<void*> blocks(BREAK_BLOCKS);
    for (int i = 0; i < BREAK_BLOCKS; ++i) {
        EXPECT_TRUE(
            keeps_errno("malloc", i, [&] { return (blocks[i] = malloc(BREAK_BLOCK_SIZE)) != nullptr; }));
    }
    EXPECT_TRUE(heap_consistent(blocks));
    for (int i = BREAK_BLOCKS - 1; i >= 0; --i) {
        EXPECT_TRUE(keeps_errno("free", i, [&] {
            free(blocks[i]);
            return true;
        }));
    }
    EXPECT_TRUE(heap_consistent());
}

TEST(Errno, MappedBlocksLeaveIt) {
    std::vector<void*> blocks(MAPPED_BLOCKS);
    for (int i = 0; i < MAPPED_BLOCKS; ++i) {
        EXPECT_TRUE(
            keeps_errno("calloc", i, [&] { return (blocks[i] = calloc(MAPPED_BLOCK_SIZE, 1)) != nullptr; }));
        EXPECT_TRUE(is_mapped(blocks[i]));
    }
    for (int i = 0; i < MAPPED_BLOCKS; ++i) {
        EXPECT_TRUE(keeps_errno("realloc", i, [&] {
            return (blocks[i] = realloc(blocks[i], 2 * MAPPED_BLOCK_SIZE)) != nullptr;
        }));
    }
    for (int i = 0; i < MAPPED_BLOCKS; ++i) {
        EXPECT_TRUE(keeps_errno("memalign", i, [&] {
            free(blocks[i]);
            return (blocks[i] = memalign(4096, MAPPED_BLOCK_SIZE)) != nullptr;
        }));
    }
    EXPECT_TRUE(heap_consistent(blocks));
    for (int i = 0; i < MAPPED_BLOCKS; ++i) {
        EXPECT_TRUE(keeps_errno("free", i, [&] {
            free(blocks[i]);
            return true;
        }));
    }
    EXPECT_TRUE(heap_consistent());
}

}  // namespace
}  // namespace vellum::preload::test
