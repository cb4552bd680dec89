// The heap lock on Windows: biased to one thread at a time over a critical
// section (created without a spin count), which stays the lock of every other
// thread and of the owner once a revoker has asked for the bias back.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/bias.h"

namespace vellum::platform {

struct lock {
    CRITICAL_SECTION section;
    bool page_barrier;  // under Wine: see process_barrier.cpp
    bias_state bias;
};

// The thread id from the thread's own block: one load, no call, no TLS.
// Ids are reused, so a new thread may inherit an exited owner's bias; the
// old one left with its inside mark clear.
inline std::uint32_t current_thread() {
    std::uint32_t id;
    __asm__("movl %%fs:0x24, %0" : "=r"(id));
    return id;
}

inline bool fallback_is_held(const lock& l) {
    // The section names its owning thread while it is held.
    return __atomic_load_n(&l.section.OwningThread, __ATOMIC_ACQUIRE) != nullptr;
}

void lock_enter_slow(lock& l, std::uint32_t me);
void lock_leave_slow(lock& l, std::uint32_t me);

// Biases only if the process-wide barrier can be issued.
void lock_create(lock& l, bias_policy policy = DEFAULT_BIAS_POLICY);
void lock_delete(lock& l);

}  // namespace vellum::platform

#include "platform/biased_fast_path.h"
