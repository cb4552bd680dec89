// The heap's own part of the address-space map, taken under heap_lock: its
// break reservations, its own mappings, its chunks in use cell by cell, and
// its blocks in use by size class. The product says which ranges it was
// granted (the platform layer's books differ between systems).
#pragma once

#include <cstdint>

#include "products/map/map_input.h"

namespace vellum::map {

struct heap_side {
    heap_cells cells;
    std::uint32_t class_blocks[MAP_SIZE_CLASS_COUNT];
    std::uint32_t mapped_blocks;
    bool partial;  // the walk saw only part of the heap's chunks
};

using heap_range_visitor = void (*)(void* context, std::uint32_t base, std::uint32_t size);
// Calls visit for every reservation and mapping the heap holds.
using heap_range_walk = void (*)(heap_range_visitor visit, void* context);

// Takes heap_lock for the walk.
void take_heap_side(heap_range_walk ranges, heap_side& out);

}  // namespace vellum::map
