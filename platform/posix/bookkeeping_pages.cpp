#include <sys/mman.h>

#include <cerrno>

#include "platform/posix/address_space.h"
#include "platform/posix/low_gap.h"

namespace vellum::platform {
namespace {

constexpr int READ_WRITE = PROT_READ | PROT_WRITE;
constexpr int PRIVATE_PAGES = MAP_PRIVATE | MAP_ANONYMOUS;

#if defined(VELLUM_RETURNS_SPACE)
// A clash means someone mapped into the gap between the scan and the call.
constexpr int CLASH_RETRIES = 4;

void* map_low(std::uint32_t size) {
    for (int attempt = 0; attempt <= CLASH_RETRIES; ++attempt) {
        const address base = lowest_gap_top(size);
        if (base == 0) {
            return nullptr;
        }
        void* placed = mmap(to_pointer(base), size, READ_WRITE, PRIVATE_PAGES | MAP_FIXED_NOREPLACE, -1, 0);
        if (placed == to_pointer(base)) {
            return placed;
        }
        if (placed != MAP_FAILED) {
            munmap(placed, size);
        } else if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}
#endif

}  // namespace

void* map_bookkeeping_pages(std::uint32_t size) {
#if defined(VELLUM_RETURNS_SPACE)
    if (void* low = map_low(size)) {
        return low;
    }
#endif
    void* placed = mmap(nullptr, size, READ_WRITE, PRIVATE_PAGES, -1, 0);
    return placed == MAP_FAILED ? nullptr : placed;
}

}  // namespace vellum::platform
