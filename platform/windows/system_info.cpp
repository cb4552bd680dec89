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

// A product that answers the heap's refusals by rules of its own (the
// redirect DLL hands them to the C runtime, which sets errno as it defines)
// builds with VELLUM_HEAP_LEAVES_ERRNO, and the heap then leaves errno alone.
void set_errno(int value) {
#if defined(VELLUM_HEAP_LEAVES_ERRNO)
    static_cast<void>(value);
#else
    errno = value;
#endif
}

}  // namespace vellum::platform
