// POSIX has no notion of a reservation's extent, so the layer remembers the
// size of every reservation and mapping it made, keyed by base.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vellum::platform {

// False when the table could not grow. The new extent is taken out of the
// free gap the layer knows.
bool remember_extent(address base, std::uint32_t size);

// The size remembered for base, removed from the table; 0 when unknown.
std::uint32_t forget_extent(address base);

// The size remembered for base, left in the table; 0 when unknown.
std::uint32_t extent_size_at(address base);

using extent_visitor = void (*)(void* context, address base, std::uint32_t size);

// Calls visit for every extent the table holds, in no order. Makes no
// system call, so a product may list the heap's ranges at any time.
void visit_extents(extent_visitor visit, void* context);

}  // namespace vellum::platform
