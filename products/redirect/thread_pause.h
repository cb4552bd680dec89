// Keeps the process's other threads still while function entries are
// rewritten, and moves a thread that stands inside the instructions a jump
// replaces to the same instruction in the entry's stub, so that no thread
// ever runs half of the old entry and half of the jump. Callers are
// serialised (process attach and the loader's notifications).
#pragma once

#include "products/redirect/entry_patch.h"

namespace vellum::redirect {

// Threads past this many are not paused (and then run on as with the
// single locked write alone).
inline constexpr int MOST_PAUSED_THREADS = 1024;

// Suspends every other thread of the process; returns how many.
int pause_other_threads();

// Moves each paused thread whose next instruction lies among the moved
// instructions of one of the count diversions into that diversion's stub.
// Returns how many were moved.
int move_paused_threads(const entry_diversion* diversions, int count);

void resume_other_threads();

}  // namespace vellum::redirect
