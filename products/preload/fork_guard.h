// Keeps the heap usable across fork: the heap lock (and the trace lock) are
// held while the process is copied and released in both processes, so the
// child never inherits a heap that another thread was halfway through.
#pragma once

namespace vellum::preload {

// Registers the fork handlers once. Returns false when the C library refused.
bool register_fork_handlers();

}  // namespace vellum::preload
