/*
 * Walks the address space and turns what it finds into a short list of regions for the map. Each
 * region reaches see_region through a callback, which picks its holder, keeps its name and either
 * extends the last entry or appends a new one. The names share one static pool that each call
 * fills from the start, so an earlier list's names are overwritten.
 */
#include "products/map/map_survey.h"

#include "products/space/space_survey.h"

namespace vellum::map {

namespace {

constexpr unsigned NAME_POOL_SIZE = 65536;

char name_pool[NAME_POOL_SIZE];

struct survey {
    space_region* regions;
    unsigned capacity;
    unsigned count;
    unsigned pool_used;
};

bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The name in the pool: the last region's own when it is the same (a
// library maps several ranges), else a copy; null when the pool is full.
const char* keep_name(survey& s, const char* name) {
    if (s.count > 0 && s.regions[s.count - 1].name != nullptr &&
        same_text(s.regions[s.count - 1].name, name)) {
        return s.regions[s.count - 1].name;
    }
    unsigned length = 0;
    while (name[length] != '\0') {
        ++length;
    }
    // The 1 is for the terminator, which the loop below copies too.
    if (s.pool_used + length + 1 > NAME_POOL_SIZE) {
        return nullptr;
    }
    char* copy = name_pool + s.pool_used;
    for (unsigned i = 0; i <= length; ++i) {
        copy[i] = name[i];
    }
    s.pool_used += length + 1;
    return copy;
}

space_kind kind_of(const space::region& r) {
    // Free and out of reach settle the matter alone; reserved and committed ranges go on to be
    // told apart by what they hold.
    switch (r.state) {
        case space::region_state::free:
            return space_kind::free_space;
        case space::region_state::out_of_reach:
            return space_kind::unreachable;
        case space::region_state::reserved:
        case space::region_state::committed:
            break;
    }
    switch (r.kind) {
        case space::region_kind::image:
            return space_kind::image;
        case space::region_kind::stack:
            return space_kind::thread_stack;
        default:
            return r.state == space::region_state::committed ? space_kind::other_committed
                                                             : space_kind::other_reserved;
    }
}

bool see_region(void* context, const space::region& r) {
    auto& s = *static_cast<survey*>(context);
    const space_kind kind = kind_of(r);
    const bool named = (kind == space_kind::image || kind == space_kind::thread_stack) && r.name != nullptr;
    const char* name = named ? keep_name(s, r.name) : nullptr;
    if (s.count > 0) {
        space_region& last = s.regions[s.count - 1];
        // Comparing name pointers is enough, as keep_name hands back the last region's own pointer
        // when the text is equal.
        const bool joins = last.base + last.size == r.base && last.kind == kind && last.name == name;
        // A full list takes whatever follows into its last region.
        if (joins || s.count == s.capacity) {
            // Measured from the last base, so a full list also swallows any gap before r while
            // keeping its last kind and name.
            last.size = r.base + r.size - last.base;
            return true;
        }
    }
    s.regions[s.count++] = space_region{r.base, r.size, kind, name};
    return true;
}

}  // namespace

unsigned survey_for_map(space_region* out, unsigned capacity) {
    survey s{out, capacity, 0, 0};
    // Capacity 0 must stop here, because see_region stores its first region without checking for
    // room.
    if (capacity == 0 || !space::walk_address_space(see_region, &s)) {
        return 0;
    }
    return s.count;
}

}  // namespace vellum::map
