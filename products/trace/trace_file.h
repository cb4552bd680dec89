// The trace file: opened once, written in whole buffers with write(2).
#pragma once

#include <cstddef>

namespace vellum::preload::trace {

// Opens path for writing, truncating it; "%p" in path stands for the process
// id, so that programs which start others can give each its own file.
// Returns the descriptor or -1.
int open_trace_file(const char* path);

// Writes all n bytes, retrying after interruptions. False on an error.
bool write_fully(int fd, const void* data, std::size_t n);

void close_trace_file(int fd);

}  // namespace vellum::preload::trace
