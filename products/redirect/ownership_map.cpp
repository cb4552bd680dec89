// The two bit maps behind heap_owns. Every change runs inside the platform
// layer under heap_lock, so changes never race one another; readers load
// whole words atomically.
#include "products/redirect/ownership_map.h"

#include "platform/range_watch.h"

namespace vellum::redirect {

namespace {

constexpr std::uint32_t GRANULE_SHIFT = 16;
constexpr std::uint64_t GRANULE_SIZE = std::uint64_t{1} << GRANULE_SHIFT;
constexpr std::uint32_t GRANULE_COUNT = std::uint32_t{1} << (32 - GRANULE_SHIFT);
constexpr std::uint32_t BITS_PER_WORD = 32;

// owned: the granule is inside one of the heap's ranges. starts: a range
// begins there, so that giving a range back stops at its neighbour.
std::uint32_t owned[GRANULE_COUNT / BITS_PER_WORD];
std::uint32_t starts[GRANULE_COUNT / BITS_PER_WORD];

std::uint32_t bit_of(std::uint32_t granule) { return std::uint32_t{1} << (granule % BITS_PER_WORD); }

bool test(const std::uint32_t* map, std::uint32_t granule) {
    return (__atomic_load_n(&map[granule / BITS_PER_WORD], __ATOMIC_ACQUIRE) & bit_of(granule)) != 0;
}

void set(std::uint32_t* map, std::uint32_t granule) {
    __atomic_fetch_or(&map[granule / BITS_PER_WORD], bit_of(granule), __ATOMIC_RELEASE);
}

void clear(std::uint32_t* map, std::uint32_t granule) {
    __atomic_fetch_and(&map[granule / BITS_PER_WORD], ~bit_of(granule), __ATOMIC_RELEASE);
}

}  // namespace

bool heap_owns(const void* block) {
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));
    return test(owned, address >> GRANULE_SHIFT);
}

void visit_owned_ranges(owned_range_visitor visit, void* context) {
    std::uint32_t g = 0;
    while (g < GRANULE_COUNT) {
        // Whole words of granules nobody holds are passed over at once.
        if (g % BITS_PER_WORD == 0 && __atomic_load_n(&owned[g / BITS_PER_WORD], __ATOMIC_ACQUIRE) == 0) {
            g += BITS_PER_WORD;
            continue;
        }
        if (!test(owned, g)) {
            ++g;
            continue;
        }
        const std::uint32_t first = g;
        do {
            ++g;
        } while (g < GRANULE_COUNT && test(owned, g) && !test(starts, g));
        visit(context, first << GRANULE_SHIFT, (g - first) << GRANULE_SHIFT);
    }
}

}  // namespace vellum::redirect

namespace vellum::platform {

using redirect::GRANULE_COUNT;
using redirect::GRANULE_SHIFT;
using redirect::GRANULE_SIZE;

void range_taken(std::uint32_t base, std::uint32_t size) {
    const std::uint32_t first = base >> GRANULE_SHIFT;
    const auto count = static_cast<std::uint32_t>((size + GRANULE_SIZE - 1) >> GRANULE_SHIFT);
    redirect::set(redirect::starts, first);
    for (std::uint32_t g = first; g < first + count && g < GRANULE_COUNT; ++g) {
        redirect::set(redirect::owned, g);
    }
}

std::uint32_t range_leaving(std::uint32_t base) {
    std::uint32_t g = base >> GRANULE_SHIFT;
    redirect::clear(redirect::starts, g);
    std::uint32_t count = 0;
    do {
        redirect::clear(redirect::owned, g);
        ++g;
        ++count;
    } while (g < GRANULE_COUNT && redirect::test(redirect::owned, g) && !redirect::test(redirect::starts, g));
    return count << GRANULE_SHIFT;
}

}  // namespace vellum::platform
