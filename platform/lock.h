// The process-wide lock primitive: a critical section on Windows, a futex
// word elsewhere. Inline, because every dlmalloc and dlfree enters and leaves
// it once and the uncontended cost is the floor of every call.
#pragma once

#if defined(_WIN32)
#include "platform/windows/critical_section_lock.h"
#else
#include "platform/posix/futex_lock.h"
#endif
