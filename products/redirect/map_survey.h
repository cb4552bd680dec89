// The whole address space as the map shows it, from VirtualQuery: each
// region with its holder (an image named by GetModuleFileNameW, a thread
// stack, someone's committed or reserved memory). Only KERNEL32, and static
// buffers: nothing here allocates.
#pragma once

#include <cstdint>

#include "products/map/map_input.h"

namespace vellum::redirect {

struct space_survey_result {
    unsigned count;
    // The first address past what the process may have: 2 GiB (less the
    // last 64 KiB) unless it is large-address-aware.
    std::uint64_t reachable_end;
};

// Fills out in ascending order. Not reentrant: the names live in a static
// pool until the next call.
space_survey_result survey_space(map::space_region* out, unsigned capacity);

// The program's file name, past its directory, in UTF-8 (a static buffer).
const char* program_name();

}  // namespace vellum::redirect
