// The process-wide lock primitive: biased to one thread at a time, over a
// critical section on Windows and a futex word elsewhere. Inline, because
// every dlmalloc and dlfree enters and leaves it once and the uncontended
// cost is the floor of every call.
#pragma once

#if defined(_WIN32)
#include "platform/lock/windows/biased_lock.h"
#else
#include "platform/lock/posix/biased_lock.h"
#endif
