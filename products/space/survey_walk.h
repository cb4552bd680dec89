// The walk each system's part of the survey provides: the regions of the
// whole 32-bit space, with their names only when asked (finding a name can
// cost a look-up per region).
#pragma once

#include "products/space/space_survey.h"

namespace vellum::space {

enum class region_names : bool { not_wanted, wanted };

bool walk_regions(region_visitor visit, void* context, region_names names);

}  // namespace vellum::space
