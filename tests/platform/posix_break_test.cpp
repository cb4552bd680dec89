// The emulated break over the real POSIX layer: the region queries let it
// grow upward in adjacent reservations, step over a foreign mapping and give
// everything back when it shrinks.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <string>

#include "heap/heap_state.h"
#include "platform/posix/address_space.h"
#include "vm/break.h"

namespace vellum {
namespace {

constexpr std::uint32_t GRANULE = 65536;
constexpr std::uint32_t PAGE = 4096;

unsigned char* bytes(std::uint32_t a) { return static_cast<unsigned char*>(platform::to_pointer(a)); }

bool any_page_mapped(std::uint32_t at, std::uint32_t size) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::uint64_t start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        const std::uint64_t end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        if (start < std::uint64_t{at} + size && end > at) {
            return true;
        }
    }
    return false;
}

TEST(PosixBreak, GrowsAdjacentlyStepsOverAForeignMappingAndShrinksBack) {
    const std::uint32_t first = move_break(100);
    ASSERT_NE(first, FAILED_ADDRESS);
    EXPECT_EQ(first % GRANULE, 0u);
    std::uint32_t end = first + 100;
    ASSERT_EQ(move_break(0), end);

    // 16 MiB in steps of one granule, each continuing the last.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(move_break(GRANULE), end) << i;
        end += GRANULE;
    }
    std::memset(bytes(first), 0xAB, end - first);

    // Someone else maps the page where the next reservation would begin: the
    // break continues at the next free granule boundary above it.
    const std::uint32_t reserve_top = newest_region->reserve_top;
    ASSERT_EQ(mmap(platform::to_pointer(reserve_top), PAGE, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
              platform::to_pointer(reserve_top));
    const std::uint32_t moved = move_break(2 * GRANULE);
    EXPECT_EQ(moved, reserve_top + GRANULE);
    std::memset(bytes(moved), 0xCD, 2 * GRANULE);

    // Back down to the first 100 bytes: every later reservation is released.
    const std::uint32_t shrink = 2 * GRANULE + (end - first - 100);
    EXPECT_EQ(move_break(-static_cast<std::int32_t>(shrink)), first + 100);
    EXPECT_FALSE(any_page_mapped(moved, 2 * GRANULE));
    EXPECT_FALSE(any_page_mapped(first + GRANULE, reserve_top - first - GRANULE));
    EXPECT_EQ(bytes(first)[99], 0xAB);
    munmap(platform::to_pointer(reserve_top), PAGE);
}

}  // namespace
}  // namespace vellum
