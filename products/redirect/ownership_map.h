// Which addresses belong to the redirect's heap: one bit per 64 KiB granule
// of the 4 GiB space, set when the heap is granted a reservation or mapping
// and cleared before it gives one back. A block is the heap's exactly when
// its granule's bit is set: Windows places every reservation on a granule
// boundary, so no other allocator's block can share a granule with the heap.
#pragma once

#include <cstdint>

namespace vellum::redirect {

// Set for a live block of the heap; clear for every block that another
// allocator handed out, and for null. Needs no lock: a live block's range
// cannot be given back while the caller still holds the block.
bool heap_owns(const void* block);

// Calls visit for each range the heap holds, from its first granule to its
// last, in ascending order. With heap_lock held, so that none changes.
using owned_range_visitor = void (*)(void* context, std::uint32_t base, std::uint32_t size);
void visit_owned_ranges(owned_range_visitor visit, void* context);

}  // namespace vellum::redirect
