// The heap lock on Windows: a critical section created without a spin count.
#pragma once

#include <windows.h>

namespace vellum::platform {

struct lock {
    CRITICAL_SECTION section;
};

inline void lock_create(lock& l) { InitializeCriticalSection(&l.section); }
inline void lock_delete(lock& l) { DeleteCriticalSection(&l.section); }
inline void lock_enter(lock& l) { EnterCriticalSection(&l.section); }
inline void lock_leave(lock& l) { LeaveCriticalSection(&l.section); }

}  // namespace vellum::platform
