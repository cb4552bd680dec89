// Diverting a loaded runtime's heap functions to the redirect heap, all of
// them or none.
#pragma once

#include <windows.h>

#include "products/redirect/runtime_slots.h"

namespace vellum::redirect {

// Diverts every heap function that module (the runtime) exports. Does
// nothing and returns false when one of them cannot be diverted; returns
// true when the runtime is diverted, now or before.
bool divert_runtime(runtime_id runtime, HMODULE module);

}  // namespace vellum::redirect
