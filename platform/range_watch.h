// Tells a product built over the platform layer which address ranges the
// heap holds: every reservation and mapping it is granted, and every one it
// gives back. A product that needs to know defines VELLUM_RANGE_WATCH and the
// two functions; everywhere else they are empty and compile to nothing.
#pragma once

#include <cstdint>

namespace vellum::platform {

#if defined(VELLUM_RANGE_WATCH)
// [base, base + size) now belongs to the heap.
void range_taken(std::uint32_t base, std::uint32_t size);

// Called before the range that begins at base is given back to the system,
// so that no one can be handed its addresses while it still counts as the
// heap's. Returns its size, for range_taken when the system refuses.
std::uint32_t range_leaving(std::uint32_t base);
#else
inline void range_taken(std::uint32_t /*base*/, std::uint32_t /*size*/) {}
inline std::uint32_t range_leaving(std::uint32_t /*base*/) { return 0; }
#endif

}  // namespace vellum::platform
