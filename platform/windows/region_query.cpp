// Region queries through VirtualQuery.
#include <windows.h>

#include "platform/platform.h"

namespace vellum::platform {

bool query_region(address at, region_info& out) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(static_cast<UINT_PTR>(at)), &info, sizeof info) == 0) {
        return false;
    }
    out.base = static_cast<address>(reinterpret_cast<UINT_PTR>(info.BaseAddress));
    out.size = static_cast<std::uint32_t>(info.RegionSize);
    out.free = info.State == MEM_FREE;
    return true;
}

}  // namespace vellum::platform
