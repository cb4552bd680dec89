// Resizing a mapping with mremap, which moves page tables rather than bytes
// when the mapping cannot grow where it is.
#include <sys/mman.h>

#include "platform/platform.h"
#include "platform/posix/address_space.h"
#include "platform/posix/errno_keeper.h"
#include "platform/posix/extent_table.h"
#include "platform/posix/free_gap.h"

namespace vellum::platform {

address remap(address base, std::uint32_t old_size, std::uint32_t new_size) {
    if (new_size == 0) {
        return 0;
    }
    // The caller copies when this is refused; a refusal it recovers from is no
    // error.
    const errno_keeper keep;
    // Only a mapping this layer made, at the size it has, may be resized.
    const std::uint32_t known = forget_extent(base);
    if (known != old_size) {
        if (known != 0) {
            remember_extent(base, known);
        }
        return 0;
    }
    void* placed = mremap(to_pointer(base), old_size, new_size, MREMAP_MAYMOVE);
    if (placed == MAP_FAILED) {
        remember_extent(base, old_size);
        return 0;
    }
    // What the mapping no longer covers is free again: all of it after a
    // move, the tail after a shrink in place.
    if (to_address(placed) != base) {
        note_unmapped(base, old_size);
    } else if (new_size < old_size) {
        note_unmapped(base + new_size, old_size - new_size);
    }
    // The old entry is gone before the table can grow, so a table that cannot
    // grow only leaves the mapping unrecorded (its release then fails and it
    // stays), never a record of space that is no longer mapped.
    remember_extent(to_address(placed), new_size);
    return to_address(placed);
}

}  // namespace vellum::platform
