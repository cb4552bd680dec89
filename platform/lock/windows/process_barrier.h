// The process-wide memory barrier that lets a revoker read the bias owner's
// plain stores: every processor running a thread of the process executes a
// full barrier before it returns.
#pragma once

namespace vellum::platform {

// Chooses the barrier for this system; false when none can be issued.
bool process_barrier_ready(bool& page_barrier);

void issue_process_barrier(bool page_barrier);

}  // namespace vellum::platform
