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

// Moves the planned instructions into a stub, writes a jump to replacement
// over them, and returns the stub, through which the original function still
// runs. Null, with the function untouched, when no stub could be made or the
// code could not be written.
void* divert_entry(const entry_plan& plan, void* replacement);

}  // namespace vellum::redirect
