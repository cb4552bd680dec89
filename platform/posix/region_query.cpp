// Region queries from the process's own mapping list: the free gap that holds
// an address, or the stretch of back-to-back mappings that does.
#include "platform/platform.h"
#include "platform/posix/address_space.h"
#include "platform/posix/maps_reader.h"

namespace vellum::platform {
namespace {

constexpr std::uint32_t PAGE_MASK = 4096 - 1;

struct run_finder {
    std::uint64_t at;
    std::uint64_t run_end;  // end of the run found so far
    bool inside_taken;      // at lies in a mapping (or below the mappable floor)
    bool done;
};

bool see_mapping(void* context, const mapping_span& m) {
    auto& f = *static_cast<run_finder*>(context);
    if (m.end <= f.at) {
        return true;
    }
    if (!f.inside_taken) {
        if (m.start > f.at) {
            f.run_end = m.start;
            f.done = true;
            return false;
        }
        f.inside_taken = true;
        f.run_end = m.end;
        return true;
    }
    if (m.start <= f.run_end) {
        f.run_end = m.end > f.run_end ? m.end : f.run_end;
        return true;
    }
    f.done = true;
    return false;
}

}  // namespace

bool query_region(address at, region_info& out) {
    const std::uint64_t limit = address_space_limit();
    if (at >= limit) {
        return false;
    }
    const address floor = lowest_mappable_address();
    run_finder finder{at, floor, at < floor, false};
    if (!scan_mappings(see_mapping, &finder)) {
        return false;
    }
    std::uint64_t run_end = finder.inside_taken || finder.done ? finder.run_end : limit;
    const address base = at & ~PAGE_MASK;
    if (!finder.inside_taken) {
        // A free gap that begins off a granule boundary is reported up to the
        // boundary first, so that its aligned rest is a run of its own.
        const std::uint64_t boundary =
            (std::uint64_t{base} + POSIX_GRANULARITY - 1) & ~std::uint64_t{POSIX_GRANULARITY - 1};
        if (boundary != base && boundary < run_end) {
            run_end = boundary;
        }
    }
    out.base = base;
    out.size = static_cast<std::uint32_t>(run_end - base);
    out.free = !finder.inside_taken;
    return true;
}

}  // namespace vellum::platform
