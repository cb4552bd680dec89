// Records the allocations and releases of the process into a trace file in
// the format of products/trace/trace_format.h. The recorder never allocates: it
// buffers records in a static array under a small lock of its own and writes
// them with write(2) when the buffer fills and when recording stops.
#pragma once

#include <cstdint>

namespace vellum::preload::trace {

extern bool recording_flag;

// True while a trace is being recorded.
inline bool recording() { return __atomic_load_n(&recording_flag, __ATOMIC_RELAXED); }

// Creates the trace lock; call once before the first start where locks are
// not valid at zero (Windows critical sections).
void create_lock();

// Starts a trace in the file at path (see open_trace_file). False when the
// file cannot be written or a trace is already running.
bool start(const char* path);

// Writes what is buffered and closes the file.
void stop();

// Call after the block exists.
void note_allocate(void* block, std::uint32_t size);

// Call before the block is released, so that no other thread can have been
// given its address yet. Blocks from before the trace started are skipped.
void note_release(void* block);

// A resize from old_block to new_block (the same address when in place),
// recorded as an allocation of a new id and the release of the old one. Call
// before old_block is released.
void note_resize(void* old_block, void* new_block, std::uint32_t size);

// A C runtime found in the process: its number in the redirect's table and
// whether it was diverted.
void note_runtime(std::uint32_t number, bool diverted);

// Around fork: the lock is held across it; the child stops recording, so
// that only the process that opened the file writes to it.
void enter_fork();
void leave_fork_in_parent();
void leave_fork_in_child();

}  // namespace vellum::preload::trace
