// What a test sets and reads: faults, hooks, counters, taken ranges and the
// state of the simulated space.
#include "tests/sim/sim_internal.h"

namespace vellum::sim {
namespace detail {
namespace {

// The system-information queries and the error accessors have no failure.
bool can_fail(call kind) {
    return kind != call::page_size && kind != call::granularity && kind != call::last_error &&
           kind != call::set_errno;
}

}  // namespace

// Counts the call, runs a waiting hook, then decides whether the call must fail. True means fail
// with the reason in why; on false the caller must ignore why, which may have been written anyway.
bool begin_call(call kind, error& why) {
    simulation& s = state();
    const int k = static_cast<int>(kind);
    ++s.calls[k];
    fault_plan& plan = s.faults[k];
    if (plan.next_hook != nullptr) {
        const hook h = plan.next_hook;
        // Cleared before the hook runs, so a hook that makes a call of the same kind does not
        // start itself again, and one it arms for later is kept. Faults the hook arms already
        // apply to this call.
        plan.next_hook = nullptr;
        h(plan.hook_context);
    }
    if (!can_fail(kind)) {
        return false;
    }
    // Bit 0 stands for this call and bit n for the nth after it; the shift below moves the plan on
    // by one. After fail_next(kind, 2), two calls pass and the third fails.
    const bool once = (plan.pending & 1) != 0;
    why = (plan.pending_not_free & 1) != 0 ? error::address_not_free : error::other;
    plan.pending >>= 1;
    plan.pending_not_free >>= 1;
    // A fault armed for just this call keeps its own reason, even while the kind fails always.
    if (!once && plan.always) {
        why = plan.always_why;
    }
    if (once || plan.always) {
        ++s.injected[k];
        return true;
    }
    return false;
}

}  // namespace detail

using namespace detail;

namespace {

constexpr unsigned MAX_FAULT_DISTANCE = 64;

fault_plan& plan_for(call kind) { return state().faults[static_cast<int>(kind)]; }

bool is_page_range(address at, std::uint32_t size) {
    const std::uint32_t p = state().cfg.page_size;
    return size != 0 && at % p == 0 && size % p == 0;
}

}  // namespace

void fail_next(call kind, unsigned after, error why) {
    // The plan is a 64-bit mask, so 63 is the furthest bit; a shift by 64 would be undefined.
    if (after >= MAX_FAULT_DISTANCE) {
        misuse("fail_next: at most 64 calls ahead");
        return;
    }
    fault_plan& plan = plan_for(kind);
    plan.pending |= std::uint64_t{1} << after;
    if (why == error::address_not_free) {
        plan.pending_not_free |= std::uint64_t{1} << after;
    }
}

void fail_always(call kind, error why) {
    fault_plan& plan = plan_for(kind);
    plan.always = true;
    plan.always_why = why;
}

// Drops one-time and lasting faults alike; a waiting hook and the counters stay.
void stop_failing(call kind) {
    fault_plan& plan = plan_for(kind);
    plan.pending = 0;
    plan.pending_not_free = 0;
    plan.always = false;
}

// Holds one hook for each kind: a second call replaces the first, and a null hook disarms it.
void before_next(call kind, hook h, void* context) {
    fault_plan& plan = plan_for(kind);
    plan.next_hook = h;
    plan.hook_context = context;
}

unsigned calls(call kind) { return state().calls[static_cast<int>(kind)]; }

unsigned injected_failures(call kind) { return state().injected[static_cast<int>(kind)]; }

unsigned total_calls() {
    unsigned sum = 0;
    for (unsigned n : state().calls) {
        sum += n;
    }
    return sum;
}

bool take(address at, std::uint32_t size) {
    if (!is_page_range(at, size) || !range_is_free(at, size)) {
        return false;
    }
    return insert_span(span{at, size, span_kind::taken, at});
}

// Frees the taken pages of [at, at + size), splitting taken spans that reach
// beyond it. Refused when the range holds anything but taken or free pages.
bool untake(address at, std::uint32_t size) {
    simulation& s = state();
    // Comparing s.end - at with size, once at is known to be within bounds, avoids the wrap that
    // at + size could have.
    if (!is_page_range(at, size) || at < s.base || at > s.end || s.end - at < size) {
        return false;
    }
    const address end = at + size;
    // This pass only looks, so a refusal leaves every span as it was.
    for (unsigned i = 0; i < s.span_count && s.spans[i].base < end; ++i) {
        const span& sp = s.spans[i];
        if (sp.base + sp.size > at && sp.kind != span_kind::taken) {
            return false;
        }
    }
    // The span before the first one above at may still reach into the range, so the walk starts
    // there.
    unsigned i = first_span_above(at);
    if (i > 0 && s.spans[i - 1].base + s.spans[i - 1].size > at) {
        --i;
    }
    while (i < s.span_count && s.spans[i].base < end) {
        // A copy, because erasing changes the array. Untaking 0x1000 bytes at 0x11000 from a span
        // of 0x4000 at 0x10000 leaves 0x1000 at 0x10000 and 0x2000 at 0x12000.
        const span whole = s.spans[i];
        erase_span(i);
        const address whole_end = whole.base + whole.size;
        if (whole.base < at) {
            insert_span(span{whole.base, at - whole.base, span_kind::taken, whole.base});
            ++i;
        }
        if (whole_end > end) {
            insert_span(span{end, whole_end - end, span_kind::taken, end});
            ++i;
        }
    }
    return true;
}

unsigned reservation_count() {
    unsigned n = 0;
    const simulation& s = state();
    for (unsigned i = 0; i < s.span_count; ++i) {
        n += s.spans[i].kind == span_kind::reservation;
    }
    return n;
}

unsigned mapping_count() {
    unsigned n = 0;
    const simulation& s = state();
    for (unsigned i = 0; i < s.span_count; ++i) {
        n += s.spans[i].kind == span_kind::mapping;
    }
    return n;
}

std::uint32_t committed_bytes() {
    std::uint32_t pages = 0;
    for (std::uint32_t w : state().committed) {
        pages += static_cast<std::uint32_t>(__builtin_popcount(w));
    }
    // Each set bit is one page of REAL_PAGE bytes, whatever page size the configuration reports.
    return pages * REAL_PAGE;
}

bool is_committed(address page) {
    state();
    return page_is_committed(page);
}

bool is_free(address at, std::uint32_t size) {
    state();
    return range_is_free(at, size);
}

bool find_extent(address inside, extent& out) {
    state();
    const int i = span_holding(inside);
    if (i < 0) {
        return false;
    }
    const span& sp = state().spans[i];
    if (sp.kind == span_kind::taken) {
        return false;
    }
    const bool mapping = sp.kind == span_kind::mapping;
    // A mapping is described from its reported address: a span of 0x51000 reported 4 bytes in
    // gives a size of 0x50FFC.
    out = extent{mapping ? sp.reported : sp.base, mapping ? sp.size - (sp.reported - sp.base) : sp.size,
                 mapping};
    return true;
}

unsigned misuse_count() { return state().misuses; }

const char* last_misuse() { return state().last_misuse; }

}  // namespace vellum::sim
