// Page geometry from GetSystemInfo, and the C runtime's errno.
#include <windows.h>

#include <cerrno>

#include "platform/platform.h"

namespace vellum::platform {

std::uint32_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

std::uint32_t granularity() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

void set_errno(int value) { errno = value; }

}  // namespace vellum::platform
