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
    heap_mapping,  // the heap's own mappings: large blocks, fallback mappings
    heap_free,     // inside the heap's break ranges, not in a block in use
    heap_in_use,   // blocks in use inside the break ranges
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

// Class k counts the chunks of 2^k to 2^(k+1) - 1 bytes.
inline constexpr int MAP_SIZE_CLASS_COUNT = 32;

struct space_map_input {
    // The survey of the whole space, ascending and not overlapping; the gaps
    // between its regions are free.
    const space_region* space;
    unsigned space_count;
    // The heap's ranges in any order (break ranges as heap_free, mappings as
    // heap_mapping). In each cell they take their bytes from what the survey
    // saw as anyone's committed or reserved memory.
    const space_region* heap;
    unsigned heap_count;
    // Bytes of blocks in use in each cell (null: none); they take their
    // bytes from the heap's break ranges in the cell.
    const cell_bytes* heap_in_use;
    // The first address the process cannot have (SPACE_END when it may have
    // all of it).
    std::uint64_t reachable_end;
    std::uint32_t class_blocks[MAP_SIZE_CLASS_COUNT];
    std::uint32_t mapped_blocks;  // chunks with mappings of their own
    const char* title;            // the heading, or null
    const char* verdict;          // why the map was drawn at a refusal, or null
};

}  // namespace vellum::map
