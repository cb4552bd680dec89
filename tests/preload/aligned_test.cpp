// Aligned blocks for every power-of-two alignment, through each aligned
// entry point, accepted by free, realloc and malloc_usable_size; and the
// alignment arguments each entry point refuses.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

constexpr std::size_t REQUESTS[] = {0, 1, 24, 1000, 70000, 300000};

// Up to 64 MiB: past that a mapping per block would only test the system.
constexpr int LARGEST_ALIGNMENT_SHIFT = 26;

enum class entry { memalign_fn, aligned_alloc_fn, posix_memalign_fn };

void* allocate_with(entry e, std::size_t alignment, std::size_t size) {
    switch (e) {
        case entry::memalign_fn:
            return memalign(alignment, size);
        case entry::aligned_alloc_fn:
            return aligned_alloc(alignment, size);
        case entry::posix_memalign_fn: {
            void* p = nullptr;
            return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
        }
    }
    return nullptr;
}

struct aligned_case {
    entry e;
    int shift;
};

class AlignedBlocks : public ::testing::TestWithParam<aligned_case> {};

TEST_P(AlignedBlocks, AreAlignedUsableAndReleasable) {
    const std::size_t alignment = std::size_t{1} << GetParam().shift;
    std::vector<void*> blocks;
    unsigned seed = 0;
    for (const std::size_t size : REQUESTS) {
        void* p = allocate_with(GetParam().e, alignment, size);
        ASSERT_NE(p, nullptr) << "size " << size;
        EXPECT_EQ(address(p) % alignment, 0u) << "size " << size;
        const std::size_t usable = malloc_usable_size(p);
        EXPECT_GE(usable, size);
        fill(p, size, seed++);
        static_cast<unsigned char*>(p)[usable - 1] = 0x5A;
        blocks.push_back(p);
    }
    EXPECT_TRUE(heap_consistent(blocks));
    seed = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(holds_pattern(blocks[i], REQUESTS[i], seed++)) << "size " << REQUESTS[i];
    }
    // The leading and trailing pieces went back to the heap: small blocks
    // that reuse them must leave the heap sound.
    std::vector<void*> small;
    for (int i = 0; i < 64; ++i) {
        small.push_back(malloc(static_cast<std::size_t>(8 + i * 8)));
    }
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(GetParam().shift));
    for (void* p : blocks) {
        free(p);
    }
    EXPECT_TRUE(heap_consistent(small));
    for (void* p : small) {
        free(p);
    }
    EXPECT_TRUE(heap_consistent());
}

std::vector<aligned_case> all_cases() {
    std::vector<aligned_case> cases;
    for (const entry e : {entry::memalign_fn, entry::aligned_alloc_fn, entry::posix_memalign_fn}) {
        for (int shift = 0; shift <= LARGEST_ALIGNMENT_SHIFT; ++shift) {
            // posix_memalign takes multiples of the pointer size only.
            if (e != entry::posix_memalign_fn || (std::size_t{1} << shift) >= sizeof(void*)) {
                cases.push_back({e, shift});
            }
        }
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<aligned_case>& info) {
    const char* names[] = {"memalign", "aligned_alloc", "posix_memalign"};
    return std::string(names[static_cast<int>(info.param.e)]) + "_" + std::to_string(1u << info.param.shift);
}

INSTANTIATE_TEST_SUITE_P(EveryPowerOfTwo, AlignedBlocks, ::testing::ValuesIn(all_cases()), case_name);

TEST(Aligned, ReallocKeepsContentsOfAnAlignedBlock) {
    void* p = aligned_alloc(256, 100);
    ASSERT_NE(p, nullptr);
    fill(p, 100, 4);
    void* q = realloc(p, 5000);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(holds_pattern(q, 100, 4));
    EXPECT_TRUE(heap_consistent({q}));
    free(q);
}

TEST(Aligned, MemalignRoundsAlignmentUpToAPowerOfTwo) {
    const std::size_t alignments[] = {0, 3, 24, 100, 3000};
    for (const std::size_t requested : alignments) {
        void* p = memalign(requested, 10);
        ASSERT_NE(p, nullptr) << requested;
        std::size_t power = 1;
        while (power < requested) {
            power <<= 1;
        }
        EXPECT_EQ(address(p) % power, 0u) << requested;
        free(p);
    }
    errno = 0;
    EXPECT_EQ(memalign(0x80000001u, 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Aligned, AlignedAllocRefusesOtherThanPowersOfTwo) {
    const std::size_t refused[] = {0, 3, 24, 0x80000001u};
    for (const std::size_t alignment : refused) {
        errno = 0;
        EXPECT_EQ(aligned_alloc(alignment, 10), nullptr) << alignment;
        EXPECT_EQ(errno, EINVAL) << alignment;
    }
}

struct posix_case {
    std::size_t alignment;
    std::size_t size;
    int result;
};

class PosixMemalign : public ::testing::TestWithParam<posix_case> {};

TEST_P(PosixMemalign, ReturnsTheErrorAndLeavesResultAndErrnoOnFailure) {
    void* sentinel = &sentinel;
    void* p = sentinel;
    errno = 0;
    EXPECT_EQ(posix_memalign(&p, GetParam().alignment, GetParam().size), GetParam().result);
    EXPECT_EQ(errno, 0);
    if (GetParam().result != 0) {
        EXPECT_EQ(p, sentinel);
        return;
    }
    EXPECT_EQ(address(p) % GetParam().alignment, 0u);
    free(p);
}

INSTANTIATE_TEST_SUITE_P(Arguments, PosixMemalign,
                         ::testing::Values(posix_case{0, 8, EINVAL}, posix_case{2, 8, EINVAL},
                                           posix_case{12, 8, EINVAL}, posix_case{48, 8, EINVAL},
                                           posix_case{4, 8, 0}, posix_case{8, 8, 0}, posix_case{4096, 8, 0},
                                           posix_case{64, 0xFFFFFF00u, ENOMEM}));

TEST(Aligned, VallocAndPvallocGivePages) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* v = valloc(100);
    void* pv = pvalloc(page + 1);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(address(v) % page, 0u);
    EXPECT_EQ(address(pv) % page, 0u);
    EXPECT_GE(malloc_usable_size(pv), 2 * page);
    EXPECT_TRUE(heap_consistent({v, pv}));
    free(v);
    free(pv);
    errno = 0;
    EXPECT_EQ(pvalloc(0xFFFFF001u), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
}  // namespace vellum::preload::test
