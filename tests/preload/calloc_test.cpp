// calloc refuses products that overflow and zeroes memory that was in use.
#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

struct product {
    std::size_t count;
    std::size_t size;
};

class CallocOverflow : public ::testing::TestWithParam<product> {};

TEST_P(CallocOverflow, GivesNullAndEnomem) {
    errno = 0;
    EXPECT_EQ(calloc(GetParam().count, GetParam().size), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

INSTANTIATE_TEST_SUITE_P(Products, CallocOverflow,
                         ::testing::Values(product{0x10000, 0x10000}, product{0xFFFFFFFFu, 2},
                                           product{2, 0x80000000u}, product{3, 0x55555556u},
                                           product{0x80000001u, 0x80000001u}));

class CallocZeroes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CallocZeroes, MemoryThatWasInUse) {
    constexpr int blocks = 8;
    const std::size_t size = GetParam();
    std::vector<void*> dirty;
    for (int i = 0; i < blocks; ++i) {
        void* p = malloc(size);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xAB, malloc_usable_size(p));
        dirty.push_back(p);
    }
    for (void* p : dirty) {
        free(p);
    }
    std::vector<void*> fresh;
    for (int i = 0; i < blocks; ++i) {
        auto* p = static_cast<unsigned char*>(calloc(size / 4, 4));
        ASSERT_NE(p, nullptr);
        for (std::size_t j = 0; j < size / 4 * 4; ++j) {
            ASSERT_EQ(p[j], 0) << "byte " << j << " of block " << i;
        }
        fresh.push_back(p);
    }
    EXPECT_TRUE(heap_consistent(fresh));
    for (void* p : fresh) {
        free(p);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CallocZeroes, ::testing::Values(8, 60, 200, 1000, 70000, 300000));

TEST(Calloc, ZeroCountOrSizeGivesDistinctBlocks) {
    void* a = calloc(0, 10);
    void* b = calloc(10, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(heap_consistent({a, b}));
    free(a);
    free(b);
}

}  // namespace
}  // namespace vellum::preload::test
