#include "products/space/space_survey.h"

#include "products/space/survey_walk.h"

namespace vellum::space {

namespace {

struct tally {
    space_summary summary;
    std::uint64_t granularity;
};

// The part of a free region that a new mapping can take.
void tally_free(tally& t, const region& r) {
    space_summary& s = t.summary;
    s.free_total += r.size;
    const std::uint64_t end = r.base + r.size;
    const std::uint64_t base = (r.base + t.granularity - 1) / t.granularity * t.granularity;
    const std::uint64_t size = end > base ? end - base : 0;
    s.placeable_free_total += size;
    if (size >= ROOMY_RANGE_SIZE) {
        ++s.roomy_free_ranges;
    }
    if (size > s.largest_free_size) {
        s.largest_free_size = size;
        s.largest_free_base = base;
    }
}

bool tally_region(void* context, const region& r) {
    auto& t = *static_cast<tally*>(context);
    space_summary& s = t.summary;
    switch (r.state) {
        case region_state::free:
            tally_free(t, r);
            break;
        case region_state::out_of_reach:
            s.out_of_reach += r.size;
            break;
        case region_state::reserved:
        case region_state::committed:
            s.held += r.size;
            break;
    }
    return true;
}

}  // namespace

bool walk_address_space(region_visitor visit, void* context) {
    return walk_regions(visit, context, region_names::wanted);
}

bool survey_address_space(space_summary& out) {
    tally t{space_summary{}, placement_granularity()};
    const bool read = walk_regions(tally_region, &t, region_names::not_wanted);
    out = read ? t.summary : space_summary{};
    return read;
}

}  // namespace vellum::space
