// The per-thread mark behind thread_inside_original, in a TLS slot. A count
// of threads that hold the mark keeps the common case to one load: no thread
// inside an original, so no TLS lookup (which would also touch the thread's
// last-error value).
#include <windows.h>

#include "products/redirect/runtime_slots.h"

namespace vellum::redirect {

void* originals[RUNTIME_COUNT][SLOT_COUNT];
errno_function runtime_errno[RUNTIME_COUNT];

namespace {

DWORD mark_slot = TLS_OUT_OF_INDEXES;
int threads_marked;

void* const MARKED = reinterpret_cast<void*>(1);

}  // namespace

bool create_original_marks() {
    mark_slot = TlsAlloc();
    return mark_slot != TLS_OUT_OF_INDEXES;
}

bool thread_inside_original() {
    if (__atomic_load_n(&threads_marked, __ATOMIC_ACQUIRE) == 0) {
        return false;
    }
    const DWORD last_error = GetLastError();
    const bool marked = TlsGetValue(mark_slot) == MARKED;
    SetLastError(last_error);
    return marked;
}

void enter_original() {
    __atomic_fetch_add(&threads_marked, 1, __ATOMIC_ACQ_REL);
    const DWORD last_error = GetLastError();
    TlsSetValue(mark_slot, MARKED);
    SetLastError(last_error);
}

void leave_original() {
    const DWORD last_error = GetLastError();
    TlsSetValue(mark_slot, nullptr);
    SetLastError(last_error);
    __atomic_fetch_sub(&threads_marked, 1, __ATOMIC_ACQ_REL);
}

}  // namespace vellum::redirect
