// Reservations at the bottom of the address space: the lowest free gap of
// the mapping list that holds the size, reserved there exactly. The kernel's
// own placement runs top-down, into the space that large mappings want whole.
#include "platform/platform.h"
#include "platform/posix/address_space.h"
#include "platform/posix/low_gap.h"
#include "platform/posix/maps_reader.h"

namespace vellum::platform {
namespace {

// A clash means someone mapped into the gap between the scan and the
// reservation; the next scan sees their mapping.
constexpr int CLASH_RETRIES = 4;

constexpr std::uint64_t align_up(std::uint64_t value) {
    return (value + POSIX_GRANULARITY - 1) & ~std::uint64_t{POSIX_GRANULARITY - 1};
}

struct gap_finder {
    std::uint32_t size;
    std::uint64_t cursor;  // the lowest address not known to be mapped
    std::uint64_t found;   // 0 until a gap holds size
    std::uint64_t found_end;
};

bool fits_below(gap_finder& f, std::uint64_t end) {
    const std::uint64_t base = align_up(f.cursor);
    if (base < end && end - base >= f.size) {
        f.found = base;
        f.found_end = end;
        return true;
    }
    return false;
}

bool see_mapping(void* context, const mapping_span& m) {
    auto& f = *static_cast<gap_finder*>(context);
    if (m.end <= f.cursor) {
        return true;
    }
    if (m.start > f.cursor && fits_below(f, m.start)) {
        return false;
    }
    f.cursor = m.end > f.cursor ? m.end : f.cursor;
    return true;
}

}  // namespace

namespace {

bool find_lowest_gap(std::uint32_t size, gap_finder& f) {
    f = gap_finder{size, lowest_mappable_address(), 0, 0};
    if (!scan_mappings(see_mapping, &f)) {
        return false;
    }
    return f.found != 0 || fits_below(f, address_space_limit());
}

}  // namespace

address lowest_gap(std::uint32_t size) {
    gap_finder f{};
    return find_lowest_gap(size, f) ? static_cast<address>(f.found) : 0;
}

address lowest_gap_top(std::uint32_t size) {
    gap_finder f{};
    if (!find_lowest_gap(size, f)) {
        return 0;
    }
    const std::uint64_t top = (f.found_end - size) & ~std::uint64_t{POSIX_GRANULARITY - 1};
    return static_cast<address>(top >= f.found ? top : f.found);
}

address reserve_low(std::uint32_t size) {
    for (int attempt = 0; attempt <= CLASH_RETRIES; ++attempt) {
        const address base = lowest_gap(size);
        if (base == 0) {
            return 0;
        }
        if (reserve(base, size) == base) {
            return base;
        }
        if (last_error() != error::address_not_free) {
            return 0;
        }
    }
    return 0;
}

}  // namespace vellum::platform
