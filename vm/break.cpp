// The emulated break over reserved ranges: it commits pages as it rises,
// reserves a further range when the current one is full (directly after it
// when that address space is free, elsewhere otherwise), decommits whole pages
// as it falls and releases a range once the break falls below its base.
#include "vm/break.h"

#include "platform/platform.h"
#include "vm/pages.h"

namespace vellum {

break_region* newest_region;
std::uint32_t break_page_size;
std::uint32_t break_region_size;

namespace {

using u32 = std::uint32_t;

bool is_positive(u32 value) { return static_cast<std::int32_t>(value) > 0; }

u32 round_up(u32 value, u32 unit) { return (value + unit - 1) & ~(unit - 1); }

u32 round_down(u32 value, u32 unit) { return value & ~(unit - 1); }

u32 base_of(const break_region* r) { return r->reserve_top - r->reserve_size; }

bool is_bottom(const break_region* r) { return r->older == nullptr; }

// Commits [at, at + size); the system must answer with the address passed.
bool commit_pages(u32 at, u32 size) { return platform::commit(at, size) == at; }

// Where a search pass found room, and how the request lands there.
struct placement {
    u32 base;
    u32 reserve;
    bool adjacent;
};

#if defined(VELLUM_RETURNS_SPACE)
// The heaps that give address space back reserve in steps of this size where
// the space allows, so that their reservations stay few and a range that
// empties can go back to the system whole.
constexpr u32 BREAK_RESERVE_STEP = 0x100000;

// Continues the newest reservation when the space after it is free, taking
// up to a whole step of it; otherwise reserves at the bottom of the address
// space, a step if a gap holds one, else just the request.
bool reserve_new_range(u32 over, u32 delta, placement& found) {
    const u32 R = break_region_size;
    const u32 reserve = round_up(over, R);
    platform::region_info info{};
    const u32 after = newest_region->reserve_top;
    if (after != 0 && platform::query_region(after, info) && info.free && info.base == after &&
        info.size >= reserve) {
        const u32 room = round_down(info.size, R);
        const u32 step = reserve > BREAK_RESERVE_STEP ? reserve : BREAK_RESERVE_STEP;
        const u32 size = room < step ? room : step;
        if (platform::reserve(after, size) == after) {
            found = placement{after, size, true};
            return true;
        }
    }
    const u32 exact = round_up(delta, R);
    u32 size = exact > BREAK_RESERVE_STEP ? exact : BREAK_RESERVE_STEP;
    u32 base = platform::reserve_low(size);
    if (base == 0 && size != exact) {
        size = exact;
        base = platform::reserve_low(size);
    }
    if (base == 0) {
        return false;
    }
    found = placement{base, size, false};
    return true;
}
#else
// Walks the address space upward from the newest reservation's end for a
// free range that begins on a region boundary and holds the reservation.
// Only the first range examined may continue the old reservation; once one is
// passed over, the new range must hold the whole request. A range taken
// between the query and the reservation starts a new pass.
bool reserve_new_range(u32 over, u32 delta, placement& found) {
    const u32 R = break_region_size;
    for (;;) {
        bool adjacent = true;
        u32 reserve = round_up(over, R);
        u32 address = newest_region->reserve_top;
        platform::region_info info{};
        for (;;) {
            if (!platform::query_region(address, info)) {
                return false;
            }
            if (info.free && info.base % R == 0 && info.size >= reserve) {
                break;
            }
            adjacent = false;
            reserve = round_up(delta, R);
            address = info.base + info.size;
        }
        const u32 base = platform::reserve(info.base, reserve);
        if (base == 0) {
            if (platform::last_error() == platform::error::address_not_free) {
                continue;
            }
            return false;
        }
        if (info.base != 0 && base != info.base) {
            // Not where it was asked for: give it back rather than lose it.
            platform::release(base);
            return false;
        }
        found = placement{base, reserve, adjacent};
        return true;
    }
}
#endif

#if defined(VELLUM_RETURNS_SPACE)
// Commits in the newest reservation come in steps of at least this much:
// each is a system call, and under Wine a costly one. Pages committed and
// never touched cost no memory.
constexpr u32 BREAK_COMMIT_STEP = 0x10000;

// commit, raised to a step where the reservation still holds one.
u32 commit_step(const break_region* n, u32 commit) {
    const u32 room = n->reserve_top - n->commit_top;
    const u32 step = room < BREAK_COMMIT_STEP ? room : BREAK_COMMIT_STEP;
    return commit < step ? step : commit;
}
#endif

u32 grow_break(u32 delta) {
    const u32 P = break_page_size;
    break_region* n = newest_region;
    u32 alloc = delta;
    const u32 need = (n->used_top - n->commit_top) + delta;
    if (is_positive(need)) {
        u32 commit = round_up(need, P);
        const u32 over = (n->commit_top - n->reserve_top) + commit;
        if (is_positive(over)) {
            // The reservation is too small: commit the rest of it first.
            const u32 rest = n->reserve_top - n->commit_top;
            if (is_positive(rest)) {
                if (!commit_pages(n->commit_top, rest)) {
                    return FAILED_ADDRESS;
                }
                n->commit_top = n->reserve_top;
            }
            placement found{};
            if (!reserve_new_range(over, delta, found)) {
                return FAILED_ADDRESS;
            }
            if (found.adjacent) {
                // The request runs on from the old range's end into the new.
                alloc = (n->used_top - n->commit_top) + delta;
                n->used_top = n->commit_top;
                commit = round_up(alloc, P);
            } else {
                commit = round_up(delta, P);
            }
            if (!push_region(found.base, found.reserve)) {
                platform::release(found.base);
                return FAILED_ADDRESS;
            }
            n = newest_region;
        }
#if defined(VELLUM_RETURNS_SPACE)
        commit = commit_step(n, commit);
#endif
        if (!commit_pages(n->commit_top, commit)) {
            return FAILED_ADDRESS;
        }
        n->commit_top += commit;
    }
    n->used_top += alloc;
    return n->used_top - delta;
}

u32 shrink_break(u32 d) {
    const u32 P = break_page_size;
    break_region* n = newest_region;
    // Ranges the break falls below are released whole.
    while (!is_bottom(n) && d > n->used_top - base_of(n)) {
        if (!platform::release(base_of(n))) {
            return FAILED_ADDRESS;
        }
        d -= n->used_top - base_of(n);
        if (!pop_region()) {
            return FAILED_ADDRESS;
        }
        n = newest_region;
    }
    if (!is_bottom(n)) {
        const u32 excess = (n->commit_top - n->used_top) + d;
        if (static_cast<std::int32_t>(excess) >= static_cast<std::int32_t>(P)) {
            const u32 size = round_down(excess, P);
            const u32 low = n->commit_top - size;
            if (!platform::decommit(low, size)) {
                return FAILED_ADDRESS;
            }
            d += low - n->used_top;
            n->commit_top = low;
            n->used_top = low;
        }
    }
    n->used_top -= d;
    if (base_of(n) > n->used_top || n->used_top > n->commit_top) {
        n->used_top = base_of(n);
        return FAILED_ADDRESS;
    }
    return n->used_top;
}

}  // namespace

bool push_region(std::uint32_t base, std::uint32_t size) {
    auto* r = static_cast<break_region*>(platform::record_alloc(sizeof(break_region)));
    if (r == nullptr) {
        return false;
    }
    r->used_top = base;
    r->commit_top = base;
    r->reserve_size = size;
    r->reserve_top = base + size;
    r->older = newest_region;
    newest_region = r;
    return true;
}

// The record's range has already been released when this runs, so the record
// leaves the list even if the system refuses to take it back.
bool pop_region() {
    break_region* r = newest_region;
    newest_region = r->older;
    return platform::record_free(r);
}

std::uint32_t move_break(std::int32_t delta) {
    if (break_page_size == 0) {
        break_page_size = query_page_size();
    }
    if (break_region_size == 0) {
        break_region_size = query_region_size();
    }
    if (newest_region == nullptr && !push_region(0, 0)) {
        return FAILED_ADDRESS;
    }
    if (delta < 0) {
        return shrink_break(0u - static_cast<std::uint32_t>(delta));
    }
    return grow_break(static_cast<std::uint32_t>(delta));
}

}  // namespace vellum
