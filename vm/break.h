// The emulated break: one address that rises and falls, kept over address
// ranges that are reserved here and committed page by page.
#pragma once

#include <cstdint>

namespace vellum {

// One reserved range; base = reserve_top - reserve_size.
struct break_region {
    std::uint32_t used_top;     // the break inside this range
    std::uint32_t commit_top;   // end of the committed pages
    std::uint32_t reserve_top;  // end of the reservation
    std::uint32_t reserve_size;
    break_region* older;
};

// The newest record; only its used_top moves. Null until the first call.
extern break_region* newest_region;

// The page size and the region size (allocation granularity) as the break
// keeps them for itself; 0 until its first call.
extern std::uint32_t break_page_size;
extern std::uint32_t break_region_size;

// delta > 0: grow, returning where the new bytes begin; 0: the current break;
// delta < 0: shrink, returning the new break. FAILED_ADDRESS on failure.
std::uint32_t move_break(std::int32_t delta);

bool push_region(std::uint32_t base, std::uint32_t size);
bool pop_region();

}  // namespace vellum
