// The map's arithmetic, apart from its drawing: the bytes each kind holds in
// every cell, the holder and the name of each cell, the totals and the
// largest free range. Fixed arrays only.
#pragma once

#include <cstdint>

#include "products/map/map_input.h"

namespace vellum::map {

inline constexpr std::uint16_t NO_REGION = 0xFFFF;

struct free_range {
    std::uint64_t base;
    std::uint64_t size;  // 0: no free range at all
};

struct cell_tally {
    std::uint32_t bytes[CELL_COUNT][SPACE_KIND_COUNT];
    space_kind holder[CELL_COUNT];
    // The survey region of an image or a stack that covers most of the
    // cell, for its name; NO_REGION when none does.
    std::uint16_t named[CELL_COUNT];
    std::uint32_t named_bytes[CELL_COUNT];  // how much of the cell that region covers
    std::uint64_t totals[SPACE_KIND_COUNT];
    free_range largest_free;
};

void tally_cells(const space_map_input& input, cell_tally& out);

}  // namespace vellum::map
