// The bounds of the user address space, found once and cached.
#include "platform/posix/address_space.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/maps_reader.h"

namespace vellum::platform {
namespace {

constexpr std::uint64_t PROBE_PAGE = 4096;
constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;
constexpr address DEFAULT_MMAP_FLOOR = 65536;

std::uint64_t cached_limit;
address cached_floor;

// Whether the kernel accepts a mapping of the page at a. A clash with an
// existing mapping counts as accepted: the address exists.
bool page_is_mappable(std::uint64_t a) {
    void* wanted = to_pointer(static_cast<address>(a));
    void* placed = mmap(wanted, PROBE_PAGE, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (placed == MAP_FAILED) {
        return errno == EEXIST;
    }
    munmap(placed, PROBE_PAGE);
    return placed == wanted;
}

bool note_start(void* context, const mapping_span& m) {
    *static_cast<std::uint64_t*>(context) = m.start;
    return true;
}

// Bisects between the start of the highest mapping, which exists, and 4 GiB
// for the first page the kernel refuses. Nothing lies above the highest
// mapping, so no stack guard gap can disturb the probes.
std::uint64_t probe_limit() {
    std::uint64_t good = 0;
    scan_mappings(note_start, &good);
    good &= ~(PROBE_PAGE - 1);
    if (good >= FOUR_GIB) {
        good = 0;
    }
    std::uint64_t bad = FOUR_GIB;
    while (bad - good > PROBE_PAGE) {
        const std::uint64_t mid = (good + (bad - good) / 2) & ~(PROBE_PAGE - 1);
        if (page_is_mappable(mid)) {
            good = mid;
        } else {
            bad = mid;
        }
    }
    return bad;
}

// vm.mmap_min_addr, or the common default when it cannot be read; never below
// one page, so that address 0 always lies in a taken run.
address read_mmap_floor() {
    address floor = DEFAULT_MMAP_FLOOR;
    const int fd = open("/proc/sys/vm/mmap_min_addr", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[32];
        const ssize_t n = read(fd, text, sizeof text);
        if (n > 0) {
            address value = 0;
            for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
                value = value * 10 + static_cast<address>(text[i] - '0');
            }
            floor = value;
        }
        close(fd);
    }
    floor = (floor + PROBE_PAGE - 1) & ~static_cast<address>(PROBE_PAGE - 1);
    return floor < PROBE_PAGE ? static_cast<address>(PROBE_PAGE) : floor;
}

}  // namespace

std::uint64_t address_space_limit() {
    if (cached_limit == 0) {
        cached_limit = probe_limit();
    }
    return cached_limit;
}

address lowest_mappable_address() {
    if (cached_floor == 0) {
        cached_floor = read_mmap_floor();
    }
    return cached_floor;
}

}  // namespace vellum::platform
