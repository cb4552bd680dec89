// Page geometry and the runtime library's errno.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/address_space.h"
#include "platform/posix/errno_keeper.h"

namespace vellum::platform {

std::uint32_t page_size() {
    const errno_keeper keep;
    return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
}

std::uint32_t granularity() { return POSIX_GRANULARITY; }

void set_errno(int value) { errno = value; }

}  // namespace vellum::platform
