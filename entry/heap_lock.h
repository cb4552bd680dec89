// The process-wide lock around every dlmalloc and dlfree, and the module's
// attach and detach steps that create and delete it.
#pragma once

#include "platform/lock/lock.h"

namespace vellum {

extern platform::lock heap_lock;

// Run at process attach and detach (DllMain on Windows, load and unload
// elsewhere).
void module_attach();
void module_detach();

}  // namespace vellum
