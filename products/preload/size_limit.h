// The largest block the allocation functions hand out, as the C library
// limits it: pointer differences inside a block must fit in ptrdiff_t, and
// compilers assume that no object is larger.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum::preload {

inline constexpr std::uint32_t LARGEST_REQUEST = PTRDIFF_MAX;

constexpr bool request_too_large(std::uint32_t size) { return size > LARGEST_REQUEST; }

}  // namespace vellum::preload
