// Sending a function's callers elsewhere by overwriting its first bytes with
// a jump, while keeping the function callable: its first instructions are
// moved into a small stub that runs them and jumps back past the overwrite.
#pragma once

#include <cstdint>

namespace vellum::redirect {

struct entry_plan {
    std::uint8_t* entry;         // where the function's code really begins
    std::uint32_t moved_length;  // whole instructions covering the jump
};

// Follows the jumps that an exported entry may begin with and measures the
// instructions to move. False when they cannot be moved safely.
bool plan_entry(void* function, entry_plan& plan);

// Makes sure that the next count diversions find room for their stubs
// (count at most STUBS_PER_PAGE). False when the system refused the page.
inline constexpr std::uint32_t STUBS_PER_PAGE = 128;
bool reserve_stubs(std::uint32_t count);

// One entry on its way to being diverted: prepared (its stub built and the
// entry made writable), then written, then sealed.
struct entry_diversion {
    entry_plan plan;
    std::uint8_t* stub;  // runs the moved instructions, then the rest of the function
    void* replacement;
    std::uint32_t protection;  // the entry's protection before it was made writable
};

// Moves the planned instructions into a stub, through which the original
// function still runs, and makes the entry writable. False, with the entry
// untouched, when no stub could be made or the system refused.
bool prepare_diversion(const entry_plan& plan, void* replacement, entry_diversion& out);

// Writes the jump to the replacement over the entry.
void write_diversion(const entry_diversion& diversion);

// Gives the entry its protection back, written or not.
void seal_diversion(const entry_diversion& diversion);

}  // namespace vellum::redirect
