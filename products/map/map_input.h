// What the address-space map is drawn from: a plain record that each
// product's collector fills (the survey of the whole space, the heap's own
// ranges, its blocks in use cell by cell, the size classes) and the grid of
// 1 MiB cells it is drawn on.
#pragma once

#include <cstdint>

namespace vellum::map {

// Who holds a range, from the map's point of view.
enum class space_kind : std::uint8_t {
    free_space,       // nothing holds it
    unreachable,      // beyond the addresses the process may have
    other_reserved,   // reserved by someone else, not committed
    other_committed,  // committed by someone else
    thread_stack,
    image,         // the program's or a library's file
    heap_mapping,  // the mappings of the heap's large blocks
    heap_free,     // inside the heap's break ranges (and the mappings made in
                   // place of the break), not in a block in use
    heap_in_use,   // blocks in use inside those ranges
};
inline constexpr int SPACE_KIND_COUNT = 9;

struct space_region {
    std::uint64_t base;
    std::uint64_t size;
    space_kind kind;
    const char* name;  // the image's file, or null
};

// The grid: 4096 cells of 1 MiB, 64 to a row of 64 MiB.
inline constexpr std::uint64_t SPACE_END = std::uint64_t{1} << 32;
inline constexpr unsigned CELL_SHIFT = 20;
inline constexpr std::uint64_t CELL_SIZE = std::uint64_t{1} << CELL_SHIFT;
inline constexpr unsigned CELL_COUNT = static_cast<unsigned>(SPACE_END >> CELL_SHIFT);
inline constexpr unsigned CELL_COLUMNS = 64;
inline constexpr unsigned CELL_ROWS = CELL_COUNT / CELL_COLUMNS;

// A byte count for every cell.
struct cell_bytes {
    std::uint32_t bytes[CELL_COUNT];
};

// Adds [base, base + size) to the cells it covers; what lies past 4 GiB is
// left out.
void add_to_cells(cell_bytes& cells, std::uint64_t base, std::uint64_t size);

// Takes [base, base + size) off again, never below 0 in a cell.
void take_from_cells(cell_bytes& cells, std::uint64_t base, std::uint64_t size);

// What the heap holds in each cell. The survey sees the heap's ranges as
// anyone's memory: in each cell they take over what it calls other
// committed or reserved memory (or free space, where it saw none).
struct heap_cells {
    cell_bytes breaks;  // the break's reservations and the mappings in its place
    cell_bytes mapped;  // the mappings of large blocks
    cell_bytes in_use;  // chunks in use, taken out of the break's bytes in the cell
};

// Class k counts the chunks of 2^k to 2^(k+1) - 1 bytes.
inline constexpr int MAP_SIZE_CLASS_COUNT = 32;

struct space_map_input {
    // The survey of the whole space, ascending and not overlapping; the gaps
    // between its regions are free.
    const space_region* space;
    unsigned space_count;
    // The heap's own part, cell by cell (null: no heap).
    const heap_cells* heap;
    // The first address the process cannot have (SPACE_END when it may have
    // all of it).
    std::uint64_t reachable_end;
    // The alignment of a new mapping's base (the largest free range counts
    // from the first such address in it); 0 or 1 for any address.
    std::uint32_t placement_granularity;
    std::uint32_t class_blocks[MAP_SIZE_CLASS_COUNT];
    std::uint32_t mapped_blocks;  // chunks with mappings of their own
    bool heap_partial;            // the walk of the heap's chunks saw only part of them
    const char* title;            // the heading, or null
    const char* verdict;          // why the map was drawn at a refusal, or null
};

}  // namespace vellum::map
