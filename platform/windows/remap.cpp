// Windows cannot resize a reservation in place or move committed pages to a
// new address, so every remap is refused and the heap copies instead.
#include "platform/platform.h"

namespace vellum::platform {

address remap(address /*base*/, std::uint32_t /*old_size*/, std::uint32_t /*new_size*/) { return 0; }

}  // namespace vellum::platform
