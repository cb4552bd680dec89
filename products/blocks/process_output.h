// The two things the exit check needs from the process: a line on standard
// error that allocates nothing, and an end that runs no more of the
// program's exit handlers.
#pragma once

#include <cstddef>

namespace vellum::preload {

// Writes n bytes to standard error; a failed write is ignored.
void write_standard_error(const char* text, std::size_t n);

[[noreturn]] void end_process_now(int code);

}  // namespace vellum::preload
