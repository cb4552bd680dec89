// Small thread numbers for the trace: 0 for the first thread that is traced,
// then 1, 2, ... in order of first appearance.
#pragma once

#include <cstdint>

namespace vellum::preload::trace {

// The calling thread's number, assigned on its first call. Callers serialise
// the first calls (the trace lock).
std::uint16_t current_thread_number();

}  // namespace vellum::preload::trace
