// Reservations, commits and mappings over mmap. A reservation is an
// inaccessible, unaccounted mapping; committing makes its pages read-write
// (in the newest reservation, the rest of it with them), decommitting
// replaces them with fresh inaccessible ones.
#include <sys/mman.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/address_space.h"
#include "platform/posix/commit_ahead.h"
#include "platform/posix/errno_keeper.h"
#include "platform/posix/extent_table.h"
#include "platform/posix/free_gap.h"

namespace vellum::platform {
namespace {

constexpr int RESERVE_FLAGS = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
constexpr int READ_WRITE = PROT_READ | PROT_WRITE;

error last_refusal = error::none;

address refuse(error why) {
    last_refusal = why;
    return 0;
}

address reserve_exactly(address at, std::uint32_t size) {
    void* wanted = to_pointer(at);
    void* placed = mmap(wanted, size, PROT_NONE, RESERVE_FLAGS | MAP_FIXED_NOREPLACE, -1, 0);
    if (placed == MAP_FAILED && errno != EEXIST) {
        return refuse(error::other);
    }
    if (placed != wanted) {
        // Someone else's mapping lies where the gap was thought free, or a
        // kernel took the address as a hint only.
        if (placed != MAP_FAILED) {
            munmap(placed, size);
        }
        forget_free_gap();
        return refuse(error::address_not_free);
    }
    return at;
}

// Maps one granule more than asked and trims both ends to an aligned base.
address reserve_anywhere(std::uint32_t size) {
    const std::uint32_t total = size + POSIX_GRANULARITY;
    if (total < size) {
        return refuse(error::other);
    }
    void* placed = mmap(nullptr, total, PROT_NONE, RESERVE_FLAGS, -1, 0);
    if (placed == MAP_FAILED) {
        return refuse(error::other);
    }
    const address start = to_address(placed);
    const address base = (start + POSIX_GRANULARITY - 1) & ~(POSIX_GRANULARITY - 1);
    const std::uint32_t head = base - start;
    const std::uint32_t tail = total - head - size;
    if (head != 0) {
        munmap(placed, head);
    }
    if (tail != 0) {
        munmap(to_pointer(base + size), tail);
    }
    return base;
}

// Unmaps the whole extent that begins at base.
bool unmap_extent(address base) {
    const std::uint32_t size = forget_extent(base);
    if (size == 0) {
        return false;
    }
    if (munmap(to_pointer(base), size) != 0) {
        remember_extent(base, size);
        return false;
    }
    note_unmapped(base, size);
    note_released(base, size);
    return true;
}

}  // namespace

address reserve(address at, std::uint32_t size) {
    const errno_keeper keep;
    if (size == 0) {
        return refuse(error::other);
    }
    const address base = at == 0 ? reserve_anywhere(size) : reserve_exactly(at, size);
    if (base == 0) {
        return 0;
    }
    if (!remember_extent(base, size)) {
        munmap(to_pointer(base), size);
        return refuse(error::other);
    }
    note_reservation(base, size);
    last_refusal = error::none;
    return base;
}

// Pages already read-write cost nothing; otherwise the rest of the newest
// reservation is opened with them, and only the pages asked when that is
// refused.
address commit(address at, std::uint32_t size) {
    const errno_keeper keep;
    if (already_read_write(at, size)) {
        return at;
    }
    const std::uint32_t ahead = commit_span(at, size);
    const std::uint32_t opened =
        ahead != size && mprotect(to_pointer(at), ahead, READ_WRITE) == 0 ? ahead : size;
    if (opened == size && mprotect(to_pointer(at), size, READ_WRITE) != 0) {
        return 0;
    }
    note_read_write(at, opened);
    return at;
}

// A fresh inaccessible mapping over the pages drops their contents and their
// place in the resident set in one call.
bool decommit(address at, std::uint32_t size) {
    const errno_keeper keep;
    if (mmap(to_pointer(at), size, PROT_NONE, RESERVE_FLAGS | MAP_FIXED, -1, 0) != to_pointer(at)) {
        return false;
    }
    note_inaccessible(at, size);
    return true;
}

bool release(address base) {
    const errno_keeper keep;
    return unmap_extent(base);
}

address map(std::uint32_t size) {
    const errno_keeper keep;
    if (size == 0) {
        return 0;
    }
    void* placed = mmap(nullptr, size, READ_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (placed == MAP_FAILED) {
        return 0;
    }
    const address base = to_address(placed);
    if (!remember_extent(base, size)) {
        munmap(placed, size);
        return 0;
    }
    return base;
}

bool unmap(address base) {
    const errno_keeper keep;
    return unmap_extent(base);
}

error last_error() { return last_refusal; }

}  // namespace vellum::platform
