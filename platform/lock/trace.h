// Marks in the lock's paths for an instrumented build of the lock's
// benchmark, which defines VELLUM_LOCK_TRACE and the one function that
// records them: the time lost between owners is read off these marks. In
// every other build they are empty and compile to nothing.
#pragma once

#include <cstdint>

namespace vellum::platform {

enum class lock_mark : std::uint8_t {
    want,      // an enter begins
    inside,    // the caller holds the lock
    leaving,   // a leave begins
    park,      // asleep in the queue, on the slot given
    unpark,    // awake again, on the slot given
    wake,      // a sleeper's slot woken
    slice,     // the caller's slice begins
    give_way,  // the owner's slice ended
};

#if defined(VELLUM_LOCK_TRACE)
void lock_trace(lock_mark mark, std::uint32_t detail = 0);
#else
inline void lock_trace(lock_mark /*mark*/, std::uint32_t /*detail*/ = 0) {}
#endif

}  // namespace vellum::platform
