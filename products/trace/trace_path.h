// The trace file's name: "%p" in the path given stands for the process id,
// so that programs which start others can give each its own file.
#pragma once

#include <cstddef>

namespace vellum::preload::trace {

// Copies path into out (room bytes) with every "%p" replaced by process_id.
// False when the result does not fit.
bool expand_trace_path(const char* path, unsigned long process_id, char* out, std::size_t room);

}  // namespace vellum::preload::trace
