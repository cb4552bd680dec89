#include "vm/pages.h"

#include "heap/heap_state.h"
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

namespace {

void raise_peak(std::uint32_t value, std::uint32_t& peak) {
    if (value > peak) {
        peak = value;
    }
}

}  // namespace

std::uint32_t remap_pages(heap_state& state, std::uint32_t base, std::uint32_t old_size,
                          std::uint32_t new_size) {
    const platform::address placed = platform::remap(base, old_size, new_size);
    if (placed == 0) {
        return FAILED_ADDRESS;
    }
    state.mapped_bytes = state.mapped_bytes - old_size + new_size;
    raise_peak(state.mapped_bytes, state.mapped_bytes_peak);
    raise_peak(state.mapped_bytes + state.break_bytes, state.total_bytes_peak);
    return placed;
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
