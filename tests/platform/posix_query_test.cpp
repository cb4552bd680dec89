// Region queries that the layer answers from what it already knows, checked
// against the kernel's own mapping list, and the mapping-list reads they
// save. The program is linked with --wrap=open, so every open the layer
// makes passes through here and is counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdarg>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/address_space.h"
#include "tests/platform/posix_kernel_view.h"

extern "C" int __real_open(const char* path, int flags, ...);

namespace {
unsigned mapping_list_opens;
}

extern "C" int __wrap_open(const char* path, int flags, ...) {
    if (std::strcmp(path, "/proc/self/maps") == 0) {
        ++mapping_list_opens;
    }
    va_list rest;
    va_start(rest, flags);
    const int mode = (flags & O_CREAT) != 0 ? va_arg(rest, int) : 0;
    va_end(rest);
    return __real_open(path, flags, mode);
}

namespace vellum::platform {
namespace {

using kernel_view::kernel_run;

constexpr std::uint32_t PAGE = 4096;
constexpr std::uint32_t GRANULE = 65536;

::testing::AssertionResult same_run(const region_info& got, const region_info& want) {
    if (got.base == want.base && got.size == want.size && got.free == want.free) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hex << "layer {0x" << got.base << ", 0x" << got.size
                                         << (got.free ? ", free" : ", taken") << "}, kernel {0x" << want.base
                                         << ", 0x" << want.size << (want.free ? ", free" : ", taken") << "}";
}

region_info query(address at) {
    region_info info{};
    EXPECT_TRUE(query_region(at, info)) << std::hex << at;
    return info;
}

// The lowest free granule-aligned run of at least size bytes; low in the
// address space, where nothing else in the process maps.
address low_free_run(std::uint32_t size) {
    region_info info{};
    address at = lowest_mappable_address();
    while (query_region(at, info)) {
        if (info.free && info.base % GRANULE == 0 && info.size >= size) {
            return info.base;
        }
        at = info.base + info.size;
    }
    ADD_FAILURE() << "no free run of " << size << " bytes";
    return 0;
}

void* map_foreign_page(address at) {
    return mmap(to_pointer(at), PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
}

// The break's way of growing: query where the last reservation ends, reserve
// there. After the first scan neither reads the mapping list, and every
// answer is the kernel's.
TEST(PosixKnownGap, GrowingAndShrinkingThroughTheGapReadsNoMappingList) {
    constexpr int ranges = 48;
    const address first = low_free_run(ranges * GRANULE);
    ASSERT_NE(first, 0u);
    query(first);
    const unsigned opens = mapping_list_opens;
    for (int i = 0; i < ranges; ++i) {
        const address at = first + static_cast<address>(i) * GRANULE;
        const region_info info = query(at);
        ASSERT_TRUE(same_run(info, kernel_run(at))) << i;
        ASSERT_EQ(reserve(at, GRANULE), at) << i;
    }
    for (int i = ranges - 1; i >= 0; --i) {
        ASSERT_TRUE(release(first + static_cast<address>(i) * GRANULE)) << i;
    }
    EXPECT_TRUE(same_run(query(first), kernel_run(first)));
    EXPECT_EQ(mapping_list_opens, opens);
}

// What others map is seen where it matters: at the address asked about, and
// where the gap ends.
TEST(PosixKnownGap, TheGapsEndsAreCheckedOnEveryAnswer) {
    const address first = low_free_run(8 * GRANULE);
    ASSERT_NE(first, 0u);
    const address fence = first + 4 * GRANULE;
    ASSERT_EQ(map_foreign_page(fence), to_pointer(fence));
    // The clash makes the layer forget what it knew; the next answer comes
    // from the mapping list, and the gap it learns ends at the fence.
    EXPECT_EQ(reserve(fence, GRANULE), 0u);
    EXPECT_TRUE(same_run(query(first), kernel_run(first)));
    EXPECT_EQ(query(first).size, 4 * GRANULE);

    // A page mapped by someone else where the question is asked.
    ASSERT_EQ(map_foreign_page(first), to_pointer(first));
    EXPECT_FALSE(query(first).free);
    EXPECT_TRUE(same_run(query(first), kernel_run(first)));
    ASSERT_EQ(munmap(to_pointer(first), PAGE), 0);
    EXPECT_TRUE(same_run(query(first), kernel_run(first)));

    // The mapping that ended the gap goes away: the run reaches past it.
    ASSERT_EQ(munmap(to_pointer(fence), PAGE), 0);
    const region_info grown = query(first);
    EXPECT_TRUE(same_run(grown, kernel_run(first)));
    EXPECT_GT(grown.size, 4 * GRANULE);
}

// A mapping made by someone else inside the gap is not seen by the answer,
// which stays free from the address asked about; the reservation across it
// clashes, and after the clash the answer is the kernel's again.
TEST(PosixKnownGap, AClashInsideTheGapIsReportedAndThenSeen) {
    const address first = low_free_run(8 * GRANULE);
    ASSERT_NE(first, 0u);
    query(first);
    const address inside = first + GRANULE + PAGE;
    ASSERT_EQ(map_foreign_page(inside), to_pointer(inside));
    const region_info before = query(first);
    EXPECT_TRUE(before.free);
    EXPECT_GE(before.size, kernel_run(first).size);

    EXPECT_EQ(reserve(first, 2 * GRANULE), 0u);
    EXPECT_EQ(last_error(), error::address_not_free);
    EXPECT_TRUE(same_run(query(first), kernel_run(first)));
    EXPECT_EQ(query(first).size, GRANULE + PAGE);
    ASSERT_EQ(reserve(first, GRANULE), first);
    EXPECT_TRUE(release(first));
    munmap(to_pointer(inside), PAGE);
}

// The layer's own mappings cut the gap it knows, wherever they land in it:
// every answer on either side stays the kernel's.
TEST(PosixKnownGap, OwnMappingsInsideTheGapLeaveExactAnswersAroundThem) {
    const address first = low_free_run(8 * GRANULE);
    ASSERT_NE(first, 0u);
    const address fence = first + 8 * GRANULE;
    ASSERT_EQ(map_foreign_page(fence), to_pointer(fence));
    EXPECT_EQ(reserve(fence, GRANULE), 0u);  // forgets, so the next query learns [first, fence)
    query(first);
    const address middle = first + 3 * GRANULE;
    const address top = fence - GRANULE;
    ASSERT_EQ(reserve(middle, GRANULE), middle);
    ASSERT_EQ(reserve(top, GRANULE), top);
    for (const address at : {first, first + GRANULE + PAGE, middle, middle + GRANULE, top - PAGE, top}) {
        EXPECT_TRUE(same_run(query(at), kernel_run(at))) << std::hex << at;
    }
    EXPECT_TRUE(release(middle));
    EXPECT_TRUE(release(top));
    for (const address at : {first, middle, top - PAGE, top}) {
        EXPECT_TRUE(same_run(query(at), kernel_run(at))) << std::hex << at;
    }
    munmap(to_pointer(fence), PAGE);
}

// The layer's own extents, back to back, are one taken run; a foreign
// mapping that continues them belongs to it too.
TEST(PosixKnownGap, OwnExtentsAnswerAsOneTakenStretch) {
    const address first = low_free_run(8 * GRANULE);
    ASSERT_NE(first, 0u);
    for (address at = first; at < first + 3 * GRANULE; at += GRANULE) {
        ASSERT_EQ(reserve(at, GRANULE), at);
    }
    ASSERT_EQ(commit(first + GRANULE, PAGE), first + GRANULE);
    const unsigned opens = mapping_list_opens;
    const region_info own = query(first);
    EXPECT_EQ(mapping_list_opens, opens);
    EXPECT_FALSE(own.free);
    EXPECT_EQ(own.size, 3 * GRANULE);
    EXPECT_TRUE(same_run(own, kernel_run(first)));
    EXPECT_TRUE(same_run(query(first + GRANULE), kernel_run(first + GRANULE)));

    const address after = first + 3 * GRANULE;
    ASSERT_EQ(map_foreign_page(after), to_pointer(after));
    EXPECT_TRUE(same_run(query(first), kernel_run(first)));
    EXPECT_EQ(query(first).size, 3 * GRANULE + PAGE);
    munmap(to_pointer(after), PAGE);
    for (address at = first; at < first + 3 * GRANULE; at += GRANULE) {
        EXPECT_TRUE(release(at));
    }
    EXPECT_TRUE(same_run(query(first), kernel_run(first)));
}

}  // namespace
}  // namespace vellum::platform
