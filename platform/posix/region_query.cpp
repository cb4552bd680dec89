// Region queries. The free gap the layer knows and the stretches of its own
// extents are answered from its own tables, with a page probe at their ends;
// anything else from the process's mapping list: the free gap that holds an
// address, or the stretch of back-to-back mappings that does.
#include "platform/platform.h"
#include "platform/posix/address_space.h"
#include "platform/posix/errno_keeper.h"
#include "platform/posix/extent_table.h"
#include "platform/posix/free_gap.h"
#include "platform/posix/maps_reader.h"

namespace vellum::platform {
namespace {

constexpr std::uint32_t PAGE_MASK = 4096 - 1;

struct run {
    std::uint64_t end;
    bool taken;
};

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

// The run that holds at, from the mapping list. A free run found there
// becomes the gap the layer knows.
bool scan_run(address at, std::uint64_t limit, run& out) {
    const address floor = lowest_mappable_address();
    run_finder finder{at, floor, at < floor, false};
    if (!scan_mappings(see_mapping, &finder)) {
        return false;
    }
    out.taken = finder.inside_taken;
    out.end = finder.inside_taken || finder.done ? finder.run_end : limit;
    if (!out.taken) {
        learn_free_gap(at & ~PAGE_MASK, out.end);
    }
    return true;
}

// When base begins one of the layer's own extents: the end of the stretch of
// its extents that follow back to back, if no other mapping continues it.
bool own_stretch(address base, std::uint64_t limit, run& out) {
    std::uint32_t size = extent_size_at(base);
    if (size == 0) {
        return false;
    }
    std::uint64_t end = base;
    while (size != 0) {
        end += (size + PAGE_MASK) & ~PAGE_MASK;
        size = end < limit ? extent_size_at(static_cast<address>(end)) : 0;
    }
    if (end < limit && probe_page(static_cast<address>(end)) != page_state::unmapped) {
        return false;
    }
    out = run{end, true};
    return true;
}

}  // namespace

bool query_region(address at, region_info& out) {
    const errno_keeper keep;
    const std::uint64_t limit = address_space_limit();
    if (at >= limit) {
        return false;
    }
    const address base = at & ~PAGE_MASK;
    run found{};
    if (known_free_run(at, found.end)) {
        found.taken = false;
    } else if (!own_stretch(base, limit, found) && !scan_run(at, limit, found)) {
        return false;
    }
    std::uint64_t run_end = found.end;
    if (!found.taken) {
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
    out.free = !found.taken;
    return true;
}

}  // namespace vellum::platform
