// Walks the process's own mapping list, /proc/self/maps, without the heap:
// large reads into a static buffer, only the address range of each line
// parsed.
#pragma once

#include <cstdint>

namespace vellum::platform {

struct mapping_span {
    std::uint64_t start;
    std::uint64_t end;
};

// Called for each mapping in ascending order; returns false to stop.
using mapping_visitor = bool (*)(void* context, const mapping_span& mapping);

// False when the list cannot be read. Not reentrant: one static buffer.
bool scan_mappings(mapping_visitor visit, void* context);

}  // namespace vellum::platform
