// The platform interface over the simulated address space.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "tests/sim/sim_internal.h"

namespace vellum::platform {

using sim::call;
using namespace sim::detail;

namespace {

// Read from the configuration on every call, so a reset with another geometry takes effect at
// once.
std::uint32_t page() { return state().cfg.page_size; }

std::uint32_t region() { return state().cfg.granularity; }

// Stores the reason that last_error() hands out later and returns 0, the failure value of reserve.
// The other calls fail without touching last_refusal.
address refuse(error why) {
    state().last_refusal = why;
    return 0;
}

// The reservation or mapping that holds all of [at, at + size), or null.
span* allocation_holding(address at, std::uint32_t size) {
    const int i = span_holding(at);
    if (i < 0) {
        return nullptr;
    }
    span& s = state().spans[i];
    // The address lies inside the span here, so this counts the bytes left from it to the span's
    // end. Comparing that with size avoids forming at + size, which could wrap past 32 bits.
    if (s.kind == span_kind::taken || s.base + s.size - at < size) {
        return nullptr;
    }
    return &s;
}

bool is_page_range(address at, std::uint32_t size) {
    return size != 0 && at % page() == 0 && size % page() == 0;
}

// The lowest granularity-aligned base in the window with size free bytes.
address lowest_fit(std::uint32_t size) {
    const simulation& s = state();
    address gap_start = s.base;
    // Runs once more than there are spans, so the gap between the last span and the window's end
    // is tried too.
    for (unsigned i = 0; i <= s.span_count; ++i) {
        const address gap_end = i < s.span_count ? s.spans[i].base : s.end;
        // Held in 64 bits so that adding a large size below cannot wrap and make a small gap look
        // big enough.
        const std::uint64_t candidate = round_up(gap_start, region());
        if (candidate + size <= gap_end) {
            return static_cast<address>(candidate);
        }
        if (i < s.span_count) {
            gap_start = s.spans[i].base + s.spans[i].size;
        }
    }
    return 0;
}

// The highest granularity-aligned base in the window with size free bytes.
address highest_fit(std::uint32_t size) {
    const simulation& s = state();
    address gap_end = s.end;
    // Gap i lies between span i - 1 and span i. The body sees i from span_count down to 0, so the
    // topmost gap comes first.
    for (unsigned i = s.span_count + 1; i-- > 0;) {
        const address gap_start = i > 0 ? s.spans[i - 1].base + s.spans[i - 1].size : s.base;
        if (gap_end - gap_start >= size) {
            const address candidate = (gap_end - size) & ~(region() - 1);
            // Rounding down can leave the gap. With a granularity of 0x10000, a gap from
            // 0x10011000 to 0x10025000 and a size of 0x14000, the candidate 0x10011000 rounds to
            // 0x10010000, which is below the gap, so the search goes on downwards.
            if (candidate >= gap_start) {
                return candidate;
            }
        }
        if (i > 0) {
            gap_end = s.spans[i - 1].base;
        }
    }
    return 0;
}

// The run of pages in one commit state from base, inside the allocation.
std::uint32_t same_state_run(const span& s, address base) {
    const bool committed = page_is_committed(base);
    const address end = s.base + s.size;
    address p = base + page();
    // Ends exactly on the span's end only because base is a page multiple and spans cover whole
    // pages.
    while (p != end && page_is_committed(p) == committed) {
        p += page();
    }
    return p - base;
}

}  // namespace

address reserve(address at, std::uint32_t size) {
    error why{};
    // Comes before any look at the spans, because begin_call runs the test's hook, which may
    // change the address space.
    if (begin_call(call::reserve, why)) {
        return refuse(why);
    }
    if (size == 0 || size % region() != 0 || at % region() != 0) {
        misuse("reserve: address or size not a multiple of the granularity");
        return refuse(error::other);
    }
    const simulation& s = state();
    address base = at;
    if (at == 0) {
        base = lowest_fit(size);
        if (base == 0) {
            return refuse(error::other);
        }
    } else if (at < s.base) {
        // Below the window: taken space, or space the simulation cannot back.
        return refuse(s.cfg.low_space_free ? error::other : error::address_not_free);
    } else if (at >= s.end || s.end - at < size) {
        return refuse(error::other);
    } else if (!range_is_free(at, size)) {
        return refuse(error::address_not_free);
    }
    if (!insert_span(span{base, size, span_kind::reservation, base})) {
        return refuse(error::other);
    }
    // A success wipes the earlier refusal, so last_error() describes the latest reserve, not the
    // latest failure.
    state().last_refusal = error::none;
    return base;
}

// The simulation already places a reservation without an address lowest.
address reserve_low(std::uint32_t size) { return reserve(0, size); }

address commit(address at, std::uint32_t size) {
    error why{};
    if (begin_call(call::commit, why)) {
        return 0;
    }
    if (!is_page_range(at, size) || allocation_holding(at, size) == nullptr) {
        misuse("commit: not whole pages inside one reservation");
        return 0;
    }
    make_accessible(at, size);
    return at;
}

bool decommit(address at, std::uint32_t size) {
    error why{};
    if (begin_call(call::decommit, why)) {
        return false;
    }
    if (!is_page_range(at, size) || allocation_holding(at, size) == nullptr) {
        misuse("decommit: not whole pages inside one reservation");
        return false;
    }
    discard(at, size);
    return true;
}

bool release(address base) {
    error why{};
    if (begin_call(call::release, why)) {
        return false;
    }
    const int i = span_holding(base);
    if (i < 0 || state().spans[i].base != base || state().spans[i].kind != span_kind::reservation) {
        misuse("release: not the base of a reservation");
        return false;
    }
    // The size is read from the span's entry, so the pages must be discarded before the entry is
    // erased.
    discard(base, state().spans[i].size);
    erase_span(static_cast<unsigned>(i));
    return true;
}

bool query_region(address at, region_info& out) {
    error why{};
    if (begin_call(call::query_region, why)) {
        return false;
    }
    const simulation& s = state();
    if (at >= s.end) {
        return false;
    }
    // Runs are reported from the page that holds the address, not from the start of the span or
    // gap around it.
    const address base = at & ~(page() - 1);
    if (at < s.base) {
        // One run below the window; a free one runs on into free space above.
        address run_end = s.base;
        // The two free runs join only if nothing occupies the window's first byte; otherwise the
        // run stops at the window's base.
        if (s.cfg.low_space_free && span_holding(s.base) < 0) {
            const unsigned next = first_span_above(s.base);
            run_end = next == s.span_count ? s.end : s.spans[next].base;
        }
        out = region_info{base, run_end - base, s.cfg.low_space_free};
        return true;
    }
    const int i = span_holding(base);
    if (i < 0) {
        const unsigned next = first_span_above(base);
        const address run_end = next == s.span_count ? s.end : s.spans[next].base;
        out = region_info{base, run_end - base, true};
        return true;
    }
    const span& sp = s.spans[i];
    // A taken range is reported to its end, while an allocation is split where its commit state
    // changes: a reservation with only its first pages committed shows up as two runs.
    const std::uint32_t size =
        sp.kind == span_kind::taken ? sp.base + sp.size - base : same_state_run(sp, base);
    out = region_info{base, size, false};
    return true;
}

address map(std::uint32_t size) {
    error why{};
    if (begin_call(call::map, why)) {
        return 0;
    }
    if (size == 0 || size % page() != 0) {
        misuse("map: size not a positive multiple of the page size");
        return 0;
    }
    const std::uint32_t misalign = state().cfg.map_misalign;
    // The misalignment needs room of its own: with 4096-byte pages, a size of 0x5000 and a
    // misalignment of 16 occupy 0x6000 bytes. If the sum wraps, the extent comes out below size
    // and the call fails.
    const std::uint32_t extent = round_up(size + misalign, page());
    if (extent < size) {
        return 0;
    }
    // Mappings are placed from the top of the window and reservations without an address from the
    // bottom, so the two grow towards each other.
    const address base = highest_fit(extent);
    if (base == 0 || !insert_span(span{base, extent, span_kind::mapping, base + misalign})) {
        return 0;
    }
    make_accessible(base, extent);
    return base + misalign;
}

bool unmap(address base) {
    error why{};
    if (begin_call(call::unmap, why)) {
        return false;
    }
    const int i = span_holding(base);
    // The caller must pass the base that map() returned; with a misalignment, the span's own
    // page-aligned base is refused.
    if (i < 0 || state().spans[i].kind != span_kind::mapping || state().spans[i].reported != base) {
        misuse("unmap: not the base of a mapping");
        return false;
    }
    const span sp = state().spans[i];
    discard(sp.base, sp.size);
    erase_span(static_cast<unsigned>(i));
    return true;
}

namespace {

// The span's extent for a mapping of size bytes at its misalignment.
std::uint32_t mapping_extent(std::uint32_t size) { return round_up(size + state().cfg.map_misalign, page()); }

// Needs the space behind the span to be free already when growing. The base stays put, so the span
// table remains sorted; an equal extent changes nothing.
address resize_in_place(span& sp, std::uint32_t extent) {
    if (extent < sp.size) {
        discard(sp.base + extent, sp.size - extent);
    } else if (extent > sp.size) {
        make_accessible(sp.base + sp.size, extent - sp.size);
    }
    sp.size = extent;
    return sp.reported;
}

address move_mapping(unsigned index, std::uint32_t extent) {
    // The old span is still in the table during this search, so the new place cannot overlap it
    // and the plain memcpy below is valid.
    const address base = highest_fit(extent);
    if (base == 0) {
        return 0;
    }
    // A copy, not a reference: the entry is erased next, but its values are needed to restore it
    // or to move the contents.
    const span old = state().spans[index];
    const std::uint32_t misalign = old.reported - old.base;
    erase_span(index);
    if (!insert_span(span{base, extent, span_kind::mapping, base + misalign})) {
        insert_span(old);
        return 0;
    }
    make_accessible(base, extent);
    // Copies from the page-aligned base, so the data keeps its offset. The old size fits because
    // remap moves a mapping only to grow it. The old pages are discarded last, since that loses
    // their contents.
    std::memcpy(to_pointer(base), to_pointer(old.base), old.size);
    discard(old.base, old.size);
    return base + misalign;
}

}  // namespace

address remap(address base, std::uint32_t old_size, std::uint32_t new_size) {
    error why{};
    if (begin_call(call::remap, why)) {
        return 0;
    }
    const int i = span_holding(base);
    // The old size is checked after the same rounding that map() applied, so it must lead to the
    // extent the span has now.
    if (i < 0 || state().spans[i].kind != span_kind::mapping || state().spans[i].reported != base ||
        mapping_extent(old_size) != state().spans[i].size) {
        misuse("remap: not the base and size of a mapping");
        return 0;
    }
    if (new_size == 0 || new_size % page() != 0) {
        misuse("remap: size not a positive multiple of the page size");
        return 0;
    }
    const std::uint32_t extent = mapping_extent(new_size);
    if (extent < new_size) {
        return 0;
    }
    span& sp = state().spans[i];
    // The first test must come first: for a shrink, the subtraction in the second would wrap.
    if (extent <= sp.size || range_is_free(sp.base + sp.size, extent - sp.size)) {
        return resize_in_place(sp, extent);
    }
    return move_mapping(static_cast<unsigned>(i), extent);
}

std::uint32_t page_size() {
    error why{};
    // The result is ignored because this query cannot fail; the call is still counted and its hook
    // still runs.
    begin_call(call::page_size, why);
    return page();
}

std::uint32_t granularity() {
    error why{};
    begin_call(call::granularity, why);
    return region();
}

error last_error() {
    error why{};
    begin_call(call::last_error, why);
    // Reading does not clear the value, so repeated calls give the same answer until the next
    // reserve.
    return state().last_refusal;
}

void set_errno(int value) {
    error why{};
    begin_call(call::set_errno, why);
    errno = value;
}

}  // namespace vellum::platform
