#include "vm/pages.h"

#include "platform/platform.h"

namespace vellum {

std::uint32_t page_size_cache;
std::uint32_t region_size_cache;

std::uint32_t map_pages(std::uint32_t size) {
    const platform::address base = platform::map(size);
    return base == 0 ? FAILED_ADDRESS : base;
}

std::int32_t unmap_pages(std::uint32_t base, std::uint32_t /*size*/) {
    return platform::unmap(base) ? 0 : -1;
}

std::uint32_t remap_pages(std::uint32_t base, std::uint32_t old_size, std::uint32_t new_size) {
    const platform::address placed = platform::remap(base, old_size, new_size);
    return placed == 0 ? FAILED_ADDRESS : placed;
}

// Each cache is filled on its own first query, so each costs one system query.
std::uint32_t query_page_size() {
    if (page_size_cache == 0) {
        page_size_cache = platform::page_size();
    }
    return page_size_cache;
}

std::uint32_t query_region_size() {
    if (region_size_cache == 0) {
        region_size_cache = platform::granularity();
    }
    return region_size_cache;
}

}  // namespace vellum
