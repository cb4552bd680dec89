// The heap's statistics when a mapped chunk's mapping is resized: they move
// by the change, the peaks only upward, and a refused resize leaves mapping
// and statistics as they were.
#include "heap/resize_room.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/sim/sim_fixture.h"
#include "vm/pages.h"

namespace vellum::test {
namespace {

constexpr word PAGE = 4096;

class resize_room_test : public sim_fixture {};

TEST_F(resize_room_test, ResizedMappingMovesMappedBytesAndPeaksByTheChange) {
    heap_state& state = the_heap;
    const word base = map_pages(2 * PAGE);
    ASSERT_NE(base, FAILED_ADDRESS);
    state.mapped_bytes = state.mapped_bytes_peak = 2 * PAGE;
    state.break_bytes = 3 * PAGE;
    state.total_bytes_peak = 5 * PAGE;

    const word grown = resize_mapping(state, base, 2 * PAGE, 6 * PAGE);
    ASSERT_NE(grown, FAILED_ADDRESS);
    EXPECT_EQ(state.mapped_bytes, 6 * PAGE);
    EXPECT_EQ(state.mapped_bytes_peak, 6 * PAGE);
    EXPECT_EQ(state.total_bytes_peak, 9 * PAGE);

    const word shrunk = resize_mapping(state, grown, 6 * PAGE, PAGE);
    ASSERT_NE(shrunk, FAILED_ADDRESS);
    EXPECT_EQ(state.mapped_bytes, PAGE);
    EXPECT_EQ(state.mapped_bytes_peak, 6 * PAGE);
    EXPECT_EQ(state.total_bytes_peak, 9 * PAGE);

    sim::fail_next(sim::call::remap);
    EXPECT_EQ(resize_mapping(state, shrunk, PAGE, 4 * PAGE), FAILED_ADDRESS);
    EXPECT_EQ(state.mapped_bytes, PAGE);
    EXPECT_EQ(state.mapped_bytes_peak, 6 * PAGE);
    EXPECT_EQ(unmap_pages(shrunk, PAGE), 0);
}

}  // namespace
}  // namespace vellum::test
