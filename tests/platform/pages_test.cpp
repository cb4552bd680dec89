// Direct mappings and the page-geometry caches over the simulated platform:
// what reaches the system, how often, and what comes back.
#include "vm/pages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "heap/heap_state.h"
#include "tests/sim/sim_fixture.h"

namespace vellum::test {
namespace {

constexpr std::uint32_t PAGE = 4096;

class pages_test : public sim_fixture {};

TEST_F(pages_test, MapPagesReturnsAWritableMappingInOneCall) {
    const std::uint32_t base = map_pages(5 * PAGE);
    ASSERT_NE(base, FAILED_ADDRESS);
    EXPECT_EQ(sim::calls(sim::call::map), 1u);
    EXPECT_EQ(sim::total_calls(), 1u);
    sim::extent e{};
    ASSERT_TRUE(sim::find_extent(base, e));
    EXPECT_TRUE(e.mapping);
    EXPECT_EQ(e.base, base);
    EXPECT_GE(e.size, 5 * PAGE);
    std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(base)), 0x77, 5 * PAGE);
}

// A refusal is FAILED_ADDRESS, never null, whatever made the system refuse.
TEST_F(pages_test, RefusedMappingIsFailedAddress) {
    sim::fail_next(sim::call::map);
    EXPECT_EQ(map_pages(PAGE), FAILED_ADDRESS);
    EXPECT_EQ(map_pages(sim::window_end() - sim::window_base() + PAGE), FAILED_ADDRESS);
    EXPECT_EQ(sim::calls(sim::call::map), 2u);
    EXPECT_EQ(sim::mapping_count(), 0u);
}

TEST_F(pages_test, MisalignedBaseIsPassedOnUnchanged) {
    sim::config c;
    c.map_misalign = 4;
    sim::reset(c);
    const std::uint32_t base = map_pages(PAGE);
    EXPECT_EQ(base % CHUNK_ALIGNMENT, 4u);
    EXPECT_EQ(unmap_pages(base, PAGE), 0);
}

// The size handed to unmap_pages does not matter: the whole mapping goes.
TEST_F(pages_test, UnmapReleasesTheWholeMappingWhateverSizeIsPassed) {
    const std::uint32_t sizes[] = {0, 1, PAGE, 3 * PAGE, 0xFFFFFFFFu};
    for (const std::uint32_t passed : sizes) {
        const std::uint32_t base = map_pages(3 * PAGE);
        ASSERT_NE(base, FAILED_ADDRESS);
        const unsigned unmaps_before = sim::calls(sim::call::unmap);
        EXPECT_EQ(unmap_pages(base, passed), 0) << passed;
        EXPECT_EQ(sim::calls(sim::call::unmap), unmaps_before + 1) << passed;
        EXPECT_EQ(sim::mapping_count(), 0u) << passed;
        EXPECT_TRUE(sim::is_free(base, 3 * PAGE)) << passed;
    }
    EXPECT_EQ(sim::committed_bytes(), 0u);
}

TEST_F(pages_test, RefusedUnmapIsMinusOneAndKeepsTheMapping) {
    const std::uint32_t base = map_pages(PAGE);
    sim::fail_next(sim::call::unmap);
    EXPECT_EQ(unmap_pages(base, PAGE), -1);
    EXPECT_EQ(sim::mapping_count(), 1u);
    EXPECT_EQ(unmap_pages(base, PAGE), 0);
}

// A remap keeps the contents, may move, reaches the system once a call, and
// a refused one leaves the mapping as it was.
TEST_F(pages_test, RemapPagesResizesTheMappingThroughTheSystem) {
    const std::uint32_t base = map_pages(2 * PAGE);
    ASSERT_NE(base, FAILED_ADDRESS);
    std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(base)), 0x77, 2 * PAGE);

    const std::uint32_t grown = remap_pages(base, 2 * PAGE, 6 * PAGE);
    ASSERT_NE(grown, FAILED_ADDRESS);
    EXPECT_EQ(*reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(grown) + 2 * PAGE - 1), 0x77);

    const std::uint32_t shrunk = remap_pages(grown, 6 * PAGE, PAGE);
    EXPECT_EQ(shrunk, grown);

    sim::fail_next(sim::call::remap);
    EXPECT_EQ(remap_pages(shrunk, PAGE, 4 * PAGE), FAILED_ADDRESS);
    sim::extent e{};
    ASSERT_TRUE(sim::find_extent(shrunk, e));
    EXPECT_EQ(e.size, PAGE);
    EXPECT_EQ(sim::calls(sim::call::remap), 3u);
    EXPECT_EQ(unmap_pages(shrunk, PAGE), 0);
}

// --- The page-geometry caches -------------------------------------------------

struct geometry_order {
    const char* name;
    bool page_first;
};

class geometry_test : public sim_fixture, public ::testing::WithParamInterface<geometry_order> {
  protected:
    // Unusual values, so a cache that holds a constant instead of the
    // system's answer shows.
    sim::config sim_config() const override {
        sim::config c;
        c.page_size = 8192;
        c.granularity = 1024 * 1024;
        return c;
    }
};

// Each cache asks the system once, on its own first query, whichever runs
// first; later queries are plain reads.
TEST_P(geometry_test, EachCacheAsksTheSystemOnceAndOnItsOwn) {
    const bool page_first = GetParam().page_first;
    EXPECT_EQ(page_size_cache, 0u);
    EXPECT_EQ(region_size_cache, 0u);
    if (page_first) {
        EXPECT_EQ(query_page_size(), 8192u);
        EXPECT_EQ(sim::calls(sim::call::page_size), 1u);
        EXPECT_EQ(sim::calls(sim::call::granularity), 0u);
        EXPECT_EQ(region_size_cache, 0u);
    } else {
        EXPECT_EQ(query_region_size(), 1024u * 1024);
        EXPECT_EQ(sim::calls(sim::call::granularity), 1u);
        EXPECT_EQ(sim::calls(sim::call::page_size), 0u);
        EXPECT_EQ(page_size_cache, 0u);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(query_page_size(), 8192u);
        EXPECT_EQ(query_region_size(), 1024u * 1024);
    }
    EXPECT_EQ(sim::calls(sim::call::page_size), 1u);
    EXPECT_EQ(sim::calls(sim::call::granularity), 1u);
    EXPECT_EQ(sim::total_calls(), 2u);
    EXPECT_EQ(page_size_cache, 8192u);
    EXPECT_EQ(region_size_cache, 1024u * 1024);
}

INSTANTIATE_TEST_SUITE_P(Orders, geometry_test,
                         ::testing::Values(geometry_order{"PageFirst", true},
                                           geometry_order{"RegionFirst", false}),
                         [](const ::testing::TestParamInfo<geometry_order>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace vellum::test
