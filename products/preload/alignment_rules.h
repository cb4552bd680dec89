// How the aligned allocation functions read their alignment argument, as the
// C library does: memalign rounds any alignment up to a power of two,
// aligned_alloc takes powers of two only, posix_memalign takes powers of two
// that are also multiples of the pointer size.
#pragma once

#include <cstdint>

namespace vellum::preload {

// The largest power of two a 32-bit word holds; memalign refuses more.
inline constexpr std::uint32_t LARGEST_ALIGNMENT = 0x80000000u;

constexpr bool is_power_of_two(std::uint32_t x) { return x != 0 && (x & (x - 1)) == 0; }

// The smallest power of two not below alignment (alignment at most
// LARGEST_ALIGNMENT); 1 for 0.
constexpr std::uint32_t power_of_two_at_least(std::uint32_t alignment) {
    std::uint32_t p = 1;
    while (p < alignment) {
        p <<= 1;
    }
    return p;
}

constexpr bool posix_alignment_valid(std::uint32_t alignment) {
    return is_power_of_two(alignment) && alignment % sizeof(void*) == 0;
}

// size rounded up to whole pages; false when that overflows.
constexpr bool round_to_pages(std::uint32_t size, std::uint32_t page, std::uint32_t& rounded) {
    if (size > UINT32_MAX - (page - 1)) {
        return false;
    }
    rounded = (size + page - 1) & ~(page - 1);
    return true;
}

}  // namespace vellum::preload
