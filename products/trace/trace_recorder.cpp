/*
 * Turns heap events into records gathered in a static array, which goes to the file when it fills
 * or when the trace stops. The note functions take trace_lock and then test recording_flag, since
 * another thread may have ended the trace after their caller looked. A failed write or a block-id
 * table that cannot grow ends the trace through end_recording, which also empties the array and
 * the table for a later start.
 */
#include "products/trace/trace_recorder.h"

#include <cerrno>

#include "heap/heap_state.h"
#include "platform/lock/lock.h"
#include "products/trace/block_ids.h"
#include "products/trace/thread_numbers.h"
#include "products/trace/trace_file.h"
#include "products/trace/trace_format.h"

namespace vellum::preload::trace {

bool recording_flag;

namespace {

constexpr int RECORDS_PER_WRITE = 4096;
constexpr int NO_FILE = -1;

platform::lock trace_lock;
int trace_fd = NO_FILE;
// start sets this to 0, so the first block gets id 1 and 0 stays free to mean no id.
std::uint32_t last_id;
vellum::trace::record buffer[RECORDS_PER_WRITE];
int buffered;

// A write from inside malloc or free must not change what the program sees
// in errno.
bool write_keeping_errno(const void* data, std::size_t n) {
    const int saved = errno;
    const bool ok = write_fully(trace_fd, data, n);
    errno = saved;
    return ok;
}

// With trace_lock held.
void end_recording() {
    if (trace_fd != NO_FILE) {
        close_trace_file(trace_fd);
    }
    trace_fd = NO_FILE;
    buffered = 0;
    forget_all_blocks();
    __atomic_store_n(&recording_flag, false, __ATOMIC_RELAXED);
}

// With trace_lock held. A trace that cannot be written is ended, not left
// with gaps.
void flush() {
    if (buffered != 0 && !write_keeping_errno(buffer, sizeof(buffer[0]) * static_cast<unsigned>(buffered))) {
        end_recording();
    }
    buffered = 0;
}

// With trace_lock held. Flushing a full array at once keeps buffered a valid index for the next
// call. The flush may end the trace, so a caller that appends again must test recording_flag
// first.
void append(std::uint32_t id, std::uint32_t size, vellum::trace::operation op) {
    buffer[buffered++] =
        vellum::trace::record{id, size, current_thread_number(), static_cast<std::uint8_t>(op), 0};
    if (buffered == RECORDS_PER_WRITE) {
        flush();
    }
}

void append_allocation(void* block, std::uint32_t size) {
    const std::uint32_t id = ++last_id;
    if (!remember_block(address_of(block), id)) {
        end_recording();
        return;
    }
    append(id, size, vellum::trace::operation::allocate);
}

void append_release(void* block) {
    const std::uint32_t id = forget_block(address_of(block));
    if (id != 0) {
        append(id, 0, vellum::trace::operation::release);
    }
}

}  // namespace

void create_lock() { platform::lock_create(trace_lock); }

bool start(const char* path) {
    platform::lock_enter(trace_lock);
    bool started = false;
    if (trace_fd == NO_FILE) {
        trace_fd = open_trace_file(path);
        if (trace_fd != NO_FILE && write_keeping_errno(vellum::trace::MAGIC, sizeof vellum::trace::MAGIC)) {
            last_id = 0;
            __atomic_store_n(&recording_flag, true, __ATOMIC_RELAXED);
            started = true;
        } else {
            end_recording();
        }
    }
    platform::lock_leave(trace_lock);
    return started;
}

void stop() {
    platform::lock_enter(trace_lock);
    if (recording_flag) {
        flush();
        end_recording();
    }
    platform::lock_leave(trace_lock);
}

void note_allocate(void* block, std::uint32_t size) {
    platform::lock_enter(trace_lock);
    if (recording_flag) {
        append_allocation(block, size);
    }
    platform::lock_leave(trace_lock);
}

void note_release(void* block) {
    platform::lock_enter(trace_lock);
    if (recording_flag) {
        append_release(block);
    }
    platform::lock_leave(trace_lock);
}

void note_resize(void* old_block, void* new_block, std::uint32_t size) {
    platform::lock_enter(trace_lock);
    if (recording_flag) {
        // The old id is taken first because an in-place resize keeps the address: block 5 is
        // forgotten, 6 is remembered there, then 6 is allocated and 5 released.
        const std::uint32_t old_id = forget_block(address_of(old_block));
        append_allocation(new_block, size);
        // append_allocation may have ended the trace; a record added now would stay in the array
        // and open the next trace.
        if (old_id != 0 && recording_flag) {
            append(old_id, 0, vellum::trace::operation::release);
        }
    }
    platform::lock_leave(trace_lock);
}

void note_runtime(std::uint32_t number, bool diverted) {
    platform::lock_enter(trace_lock);
    if (recording_flag) {
        append(number, diverted ? 1 : 0, vellum::trace::operation::runtime);
    }
    platform::lock_leave(trace_lock);
}

void enter_fork() { platform::lock_enter(trace_lock); }

void leave_fork_in_parent() { platform::lock_leave(trace_lock); }

void leave_fork_in_child() {
    // The child drops its copies of the buffered records unwritten, as the parent still holds them
    // and will write them itself.
    if (recording_flag) {
        end_recording();
    }
    platform::lock_leave(trace_lock);
}

}  // namespace vellum::preload::trace
