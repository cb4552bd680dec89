// Facts about the process's address space that the POSIX layer works from.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vellum::platform {

// Reservations are aligned to this, so that both platforms lay address space
// out alike.
inline constexpr std::uint32_t POSIX_GRANULARITY = 65536;

// The first address past the user address space (0xFFFFE000 for a 32-bit
// process on a 64-bit kernel). Found once by probing and then cached.
std::uint64_t address_space_limit();

// The lowest address a mapping may occupy; everything below it is reported
// as taken.
address lowest_mappable_address();

inline void* to_pointer(address a) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(a)); }

inline address to_address(const void* p) { return static_cast<address>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace vellum::platform
