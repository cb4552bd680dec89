// The word in which the layers above the platform speak of addresses and
// sizes, and the address by which the break and the mappings report failure.
#pragma once

#include <cstdint>

namespace vellum {

using word = std::uint32_t;

// The all-ones address: no mapping or break can begin there.
inline constexpr word FAILED_ADDRESS = 0xFFFFFFFFu;

}  // namespace vellum
