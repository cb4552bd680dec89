// The lines of /proc/self/maps, read into a buffer on the caller's stack and
// parsed in place: nothing is allocated, and two walks may run at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum::space {

// One line of the list. name points into the read buffer, is not
// terminated, and is valid only during the visit.
struct maps_line {
    std::uint64_t start;
    std::uint64_t end;
    bool readable;
    bool writable;
    bool executable;
    std::uint64_t file;  // device and inode together; 0 for anonymous memory
    const char* name;
    std::size_t name_length;
};

using maps_line_visitor = void (*)(void* context, const maps_line& line);

// Every line in ascending order of address; false when the list cannot be
// read.
bool read_maps_lines(maps_line_visitor visit, void* context);

}  // namespace vellum::space
