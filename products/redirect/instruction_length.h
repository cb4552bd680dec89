// Lengths of the x86 instructions that open functions, for moving the first
// few of them elsewhere. Only instructions whose meaning does not depend on
// where they stand are measured: no branch, call or return.
#pragma once

#include <cstdint>

namespace vellum::redirect {

// The length of the instruction at code, or 0 when it is not one that can
// be moved (or not one this table knows).
std::uint32_t movable_instruction_length(const std::uint8_t* code);

// Where a jump at code leads when code begins with one (jmp rel8, jmp rel32,
// jmp through an absolute pointer), else null.
const std::uint8_t* jump_destination(const std::uint8_t* code);

}  // namespace vellum::redirect
