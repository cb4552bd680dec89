#include "vm/break_return.h"

#if defined(VELLUM_RETURNS_SPACE)

#include "platform/platform.h"
#include "vm/break.h"

namespace vellum {

namespace {

using u32 = std::uint32_t;

u32 base_of(const break_region* r) { return r->reserve_top - r->reserve_size; }

// Not the newest (its used_top is the break) nor the bottom record.
bool inside(const break_region* r, u32 low, u32 high) {
    return r->older != nullptr && base_of(r) >= low && r->used_top <= high && r->used_top > base_of(r);
}

}  // namespace

bool release_break_span(std::uint32_t low, std::uint32_t high, released_span& out) {
    out = released_span{0, 0, 0};
    if (newest_region == nullptr) {
        return false;
    }
    // The run's records follow one another in the list from its highest
    // down, since a stretch grows only while it holds the newest. A
    // reservation the system keeps ends the run above it.
    for (break_region** link = &newest_region->older; *link != nullptr;) {
        break_region* r = *link;
        if (!inside(r, low, high)) {
            link = &r->older;
            continue;
        }
        if ((out.bytes != 0 && r->used_top != out.low) || !platform::release(base_of(r))) {
            break;
        }
        if (out.bytes == 0) {
            out.high = r->used_top;
        }
        out.bytes += r->used_top - base_of(r);
        out.low = base_of(r);
        *link = r->older;
        platform::record_free(r);
    }
    return out.bytes != 0;
}

std::uint32_t release_newest_down_to(std::uint32_t base) {
    const break_region* r = newest_region;
    while (r != nullptr && r->older != nullptr && base_of(r) != base) {
        r = r->older;
    }
    if (r == nullptr || r->older == nullptr || r->used_top == base) {
        return 0;
    }
    u32 released = 0;
    for (;;) {
        break_region* n = newest_region;
        const u32 n_base = base_of(n);
        if (!platform::release(n_base)) {
            return released;
        }
        released += n->used_top - n_base;
        pop_region();
        if (n_base == base) {
            break;
        }
    }
    // One empty record is enough, however often this runs.
    if (newest_region->reserve_size != 0 || newest_region->older == nullptr) {
        push_region(0, 0);
    }
    return released;
}

}  // namespace vellum

#endif
