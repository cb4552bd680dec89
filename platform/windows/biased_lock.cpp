// The biased lock's slow paths over the critical section.
#include <windows.h>

#include "platform/lock.h"
#include "platform/windows/process_barrier.h"

namespace vellum::platform {

namespace {

void fallback_enter(lock& l) { EnterCriticalSection(&l.section); }

void process_barrier(lock& l) { issue_process_barrier(l.page_barrier); }

// An owner ended inside the lock (TerminateThread, or killed by the process's
// exit before this module's detach) would never leave it.
bool owner_gone(const lock& /*l*/, std::uint32_t owner) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, owner);
    if (thread == nullptr) {
        return true;
    }
    const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

void note_grant(lock& /*l*/) {}

void cpu_pause() { YieldProcessor(); }

void yield_processor() { SwitchToThread(); }

}  // namespace

}  // namespace vellum::platform

#include "platform/biased_slow_path.h"

namespace vellum::platform {

void lock_create(lock& l, bias_policy policy) {
    InitializeCriticalSection(&l.section);
    l.bias = bias_state{};
    if (process_barrier_ready(l.page_barrier)) {
        start_biasing(l, policy);
    }
}

// Biasing stops, so that a late call after detach takes the section alone.
void lock_delete(lock& l) {
    l.books.holds_needed = 0;
    DeleteCriticalSection(&l.section);
}

}  // namespace vellum::platform
