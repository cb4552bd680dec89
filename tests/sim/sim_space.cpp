// The simulated address space: one real inaccessible reservation for the
// life of the process, a window inside it laid out anew by every reset, and
// a sorted table of what lies in the window.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/sim/sim_internal.h"

namespace vellum::sim {
namespace detail {
namespace {

// Aligning the window's base can skip almost one granularity, so the spare MAX_GRANULARITY lets
// the largest window fit wherever the real space begins.
constexpr std::uint32_t REAL_SIZE = WINDOW_CAPACITY + MAX_GRANULARITY;
constexpr int INACCESSIBLE_FLAGS = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

simulation the_simulation;
// Zero until the real space is reserved. It lies outside the_simulation so that a reset does not
// lose it.
address real_base;
bool ready;

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "simulated platform: %s\n", what);
    std::abort();
}

// A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 6144 & 6143 is 4096.
bool is_power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The order matters: granularity is known to be nonzero before it divides window_size.
void check_config(const config& c) {
    if (!is_power_of_two(c.page_size) || c.page_size % REAL_PAGE != 0) {
        fatal("page_size must be a power of two and a multiple of 4096");
    }
    if (!is_power_of_two(c.granularity) || c.granularity < c.page_size || c.granularity > MAX_GRANULARITY) {
        fatal("granularity must be a power of two from page_size to MAX_GRANULARITY");
    }
    if (c.window_size == 0 || c.window_size % c.granularity != 0 || c.window_size > WINDOW_CAPACITY) {
        fatal("window_size must be a positive multiple of granularity up to WINDOW_CAPACITY");
    }
    // This keeps the base that map() reports within the first page of its span.
    if (c.map_misalign >= c.page_size) {
        fatal("map_misalign must be less than page_size");
    }
}

void reserve_real_space() {
    void* p = mmap(nullptr, REAL_SIZE, PROT_NONE, INACCESSIBLE_FLAGS, -1, 0);
    if (p == MAP_FAILED) {
        fatal("cannot reserve the window");
    }
    real_base = to_address(p);
}

// The page must lie in the window. The page at base + 0x21000 has bit 33, which set_bits() finds
// as bit 1 of word 1.
std::uint32_t bit_of(address page) { return (page - the_simulation.base) / REAL_PAGE; }

void set_bits(address at, std::uint32_t size, bool on) {
    // Both at and size must be multiples of REAL_PAGE, or p would step past the end. A simulated
    // page of 16 KiB sets four bits.
    for (address p = at; p != at + size; p += REAL_PAGE) {
        const std::uint32_t bit = bit_of(p);
        const std::uint32_t mask = std::uint32_t{1} << (bit % BITS_PER_WORD);
        if (on) {
            the_simulation.committed[bit / BITS_PER_WORD] |= mask;
        } else {
            the_simulation.committed[bit / BITS_PER_WORD] &= ~mask;
        }
    }
}

}  // namespace

simulation& state() {
    if (!ready) {
        // reset() works on the_simulation directly; going through state() there would recurse, as
        // ready is still false.
        reset();
    }
    return the_simulation;
}

void misuse(const char* what) {
    ++the_simulation.misuses;
    // Only the pointer is kept, so the text must outlive the simulation's use of it, as a string
    // literal does.
    the_simulation.last_misuse = what;
}

int span_holding(address a) {
    const unsigned above = first_span_above(a);
    if (above == 0) {
        return -1;
    }
    const span& s = the_simulation.spans[above - 1];
    // Spans are sorted and do not overlap, so only the last one beginning at or below a can hold
    // it. That also keeps the subtraction from wrapping.
    return a - s.base < s.size ? static_cast<int>(above - 1) : -1;
}

unsigned first_span_above(address a) {
    unsigned low = 0;
    unsigned high = the_simulation.span_count;
    // Spans before low begin at or below a, and those from high on begin above it; the search ends
    // when the two meet.
    while (low < high) {
        const unsigned mid = (low + high) / 2;
        if (the_simulation.spans[mid].base <= a) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

bool range_is_free(address at, std::uint32_t size) {
    const simulation& s = the_simulation;
    if (size == 0 || at < s.base || at > s.end || s.end - at < size) {
        return false;
    }
    if (span_holding(at) >= 0) {
        return false;
    }
    // With at itself free, only the next span can cut the range short.
    const unsigned next = first_span_above(at);
    return next == s.span_count || s.spans[next].base - at >= size;
}

bool insert_span(const span& added) {
    simulation& s = the_simulation;
    if (s.span_count == MAX_SPANS) {
        return false;
    }
    // The caller must have made sure the range is free, as overlap is not checked here. References
    // into the table may name another span afterwards.
    const unsigned at = first_span_above(added.base);
    std::memmove(&s.spans[at + 1], &s.spans[at], (s.span_count - at) * sizeof(span));
    s.spans[at] = added;
    ++s.span_count;
    return true;
}

void erase_span(unsigned index) {
    simulation& s = the_simulation;
    std::memmove(&s.spans[index], &s.spans[index + 1], (s.span_count - index - 1) * sizeof(span));
    --s.span_count;
}

void make_accessible(address at, std::uint32_t size) {
    if (mprotect(to_pointer(at), size, PROT_READ | PROT_WRITE) != 0) {
        fatal("mprotect failed inside the window");
    }
    set_bits(at, size, true);
}

// A fresh inaccessible mapping drops the contents of the pages.
void discard(address at, std::uint32_t size) {
    // Mapping over the pages, rather than unmapping them, leaves no hole in which the system could
    // place unrelated memory.
    if (mmap(to_pointer(at), size, PROT_NONE, INACCESSIBLE_FLAGS | MAP_FIXED, -1, 0) != to_pointer(at)) {
        fatal("cannot discard pages inside the window");
    }
    set_bits(at, size, false);
}

bool page_is_committed(address page) {
    const simulation& s = the_simulation;
    if (page < s.base || page >= s.end) {
        return false;
    }
    // Any address within a page will do, as it is rounded down to its real page.
    const std::uint32_t bit = bit_of(page & ~(REAL_PAGE - 1));
    return (s.committed[bit / BITS_PER_WORD] >> (bit % BITS_PER_WORD)) & 1;
}

}  // namespace detail

using namespace detail;

void reset(const config& c) {
    check_config(c);
    if (real_base == 0) {
        reserve_real_space();
    }
    // Replacing the whole real space at once drops every page of the last run without walking its
    // spans.
    if (mmap(to_pointer(real_base), REAL_SIZE, PROT_NONE, INACCESSIBLE_FLAGS | MAP_FIXED, -1, 0) !=
        to_pointer(real_base)) {
        fatal("cannot clear the window");
    }
    // This also clears pending faults, hooks, counters and the commit bits, which must match the
    // pages just made inaccessible.
    std::memset(static_cast<void*>(&the_simulation), 0, sizeof the_simulation);
    the_simulation.cfg = c;
    // With a granularity of 0x10000, a real base of 0x20001000 gives a window base of 0x20010000.
    the_simulation.base = round_up(real_base, c.granularity);
    the_simulation.end = the_simulation.base + c.window_size;
    the_simulation.last_misuse = "";
    reset_records();
    ready = true;
}

// The reference is to the live configuration, so the next reset changes what it shows.
const config& current_config() { return state().cfg; }

address window_base() { return state().base; }

address window_end() { return state().end; }

}  // namespace vellum::sim
