// The survey of a 32-bit process's address space: every region of the whole
// 4 GiB, what holds it and whether the process could ever use it, and a
// summary of the free space. Nothing here allocates from the heap, which may
// just have refused a request: the system's own lists are read into fixed
// buffers on the stack.
#pragma once

#include <cstdint>

namespace vellum::space {

// The whole space a 32-bit pointer can reach.
inline constexpr std::uint64_t ADDRESS_SPACE_END = std::uint64_t{1} << 32;
// Free ranges of at least this size count as room for a mapping of its own
// (Windows hands out address space in pieces of this size).
inline constexpr std::uint64_t ROOMY_RANGE_SIZE = 64 * 1024;

enum class region_state : std::uint8_t {
    free,       // nothing holds it; the process may map it
    reserved,   // address space held with no memory behind it
    committed,  // memory the process may touch
    // Space the process can never have: below the lowest address the system
    // maps, and above the user space limit.
    out_of_reach,
};

enum class region_kind : std::uint8_t {
    none,  // free or out of reach
    image,
    mapped_file,
    private_memory,
    stack,
};

struct region {
    std::uint64_t base;
    std::uint64_t size;
    region_state state;
    region_kind kind;
    // What the system calls it (a module's path, "[heap]"), or null. Valid
    // only during the visit.
    const char* name;
};

// Called for each region in ascending order; returns false to stop.
using region_visitor = bool (*)(void* context, const region& r);

// The regions cover [0, ADDRESS_SPACE_END) with no gap or overlap. False
// when the system's list cannot be read.
bool walk_address_space(region_visitor visit, void* context);

// The alignment of the base of every new mapping or reservation: the page on
// Linux, the allocation granularity (64 KiB) on Windows.
std::uint64_t placement_granularity();

// free_total counts every free byte; placeable_free_total, the largest
// range and the roomy ones count only what a new mapping can take: from the
// first address a mapping may start at (a free run on Windows may begin
// between two 64 KiB steps, and its start can never be reserved).
struct space_summary {
    std::uint64_t free_total;
    std::uint64_t largest_free_base;
    std::uint64_t largest_free_size;
    std::uint32_t roomy_free_ranges;  // free ranges of ROOMY_RANGE_SIZE or more
    std::uint64_t out_of_reach;       // the space the process can never have
    std::uint64_t held;               // reserved and committed together
    std::uint64_t placeable_free_total;
};

// False when the system's list cannot be read; out is then zero.
bool survey_address_space(space_summary& out);

// The space a process could hold at most: all of it but what is out of reach.
constexpr std::uint64_t usable_space(const space_summary& s) { return ADDRESS_SPACE_END - s.out_of_reach; }

}  // namespace vellum::space
