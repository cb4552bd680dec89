// Direct mappings and the cached page geometry.
#pragma once

#include <cstdint>

#include "vm/address_word.h"

namespace vellum {

// 0 until the first query fills them; never changed afterwards.
extern std::uint32_t page_size_cache;
extern std::uint32_t region_size_cache;

// A fresh committed read-write mapping of size bytes, or FAILED_ADDRESS.
std::uint32_t map_pages(std::uint32_t size);

// Releases the whole mapping at base; size is accepted and not used.
// Returns 0 on success, -1 when the system refused.
std::int32_t unmap_pages(std::uint32_t base, std::uint32_t size);

// Resizes the mapping at base from old_size to new_size bytes (page
// multiples); it may move. Returns the new base, or FAILED_ADDRESS with the
// mapping as it was.
std::uint32_t remap_pages(std::uint32_t base, std::uint32_t old_size, std::uint32_t new_size);

std::uint32_t query_page_size();
std::uint32_t query_region_size();

}  // namespace vellum
