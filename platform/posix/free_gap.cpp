#include "platform/posix/free_gap.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/posix/address_space.h"
#include "platform/posix/extent_table.h"

namespace vellum::platform {
namespace {

constexpr std::uint32_t PAGE = 4096;

struct gap {
    std::uint64_t low;
    std::uint64_t high;  // mapped, or the end of the address space
    bool known;
};

gap the_gap;

// The kernel maps whole pages, whatever length it was asked for.
std::uint64_t end_of_pages(address base, std::uint32_t size) {
    return (std::uint64_t{base} + size + PAGE - 1) & ~std::uint64_t{PAGE - 1};
}

// The mapping that ends the gap is still there: one of the layer's own
// extents begins there, or the kernel still has the page mapped.
bool gap_still_ends_at(std::uint64_t high) {
    if (high >= address_space_limit()) {
        return true;
    }
    const auto a = static_cast<address>(high);
    return extent_size_at(a) != 0 || probe_page(a) == page_state::mapped;
}

}  // namespace

// mincore answers for any mapping, inaccessible ones included, and refuses
// with ENOMEM a page that no mapping holds; it changes nothing.
page_state probe_page(address a) {
    unsigned char residency = 0;
    if (mincore(to_pointer(a & ~(PAGE - 1)), PAGE, &residency) == 0) {
        return page_state::mapped;
    }
    return errno == ENOMEM ? page_state::unmapped : page_state::unknown;
}

void learn_free_gap(address base, std::uint64_t end) { the_gap = gap{base, end, base < end}; }

bool known_free_run(address at, std::uint64_t& run_end) {
    if (!the_gap.known || at < the_gap.low || at >= the_gap.high) {
        return false;
    }
    if (probe_page(at) != page_state::unmapped || !gap_still_ends_at(the_gap.high)) {
        forget_free_gap();
        return false;
    }
    run_end = the_gap.high;
    return true;
}

// The gap keeps the part above the new mapping, where the break goes on
// growing; when nothing is left above, the part below.
void note_mapped(address base, std::uint32_t size) {
    const std::uint64_t end = end_of_pages(base, size);
    if (!the_gap.known || end <= the_gap.low || base >= the_gap.high) {
        return;
    }
    if (end < the_gap.high) {
        the_gap.low = end;
    } else if (base > the_gap.low) {
        the_gap.high = base;
    } else {
        forget_free_gap();
    }
}

// A range given back just below the gap joins it. One given back where the
// gap ends would leave the gap's end unknown.
void note_unmapped(address base, std::uint32_t size) {
    const std::uint64_t end = end_of_pages(base, size);
    if (!the_gap.known) {
        return;
    }
    if (end == the_gap.low) {
        the_gap.low = base;
    } else if (base == the_gap.high) {
        forget_free_gap();
    }
}

void forget_free_gap() { the_gap.known = false; }

}  // namespace vellum::platform
