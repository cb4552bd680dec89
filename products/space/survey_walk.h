// The walk each system's part of the survey provides: the regions of the
// whole 32-bit space, their kinds and names only when asked (telling an
// image from a mapped file costs Linux a second read of the list, a name
// costs Windows a look-up per region).
#pragma once

#include "products/space/space_survey.h"

namespace vellum::space {

enum class region_detail : bool {
    states_only,  // kinds may read private_memory or mapped_file, no names
    full,
};

bool walk_regions(region_visitor visit, void* context, region_detail detail);

}  // namespace vellum::space
