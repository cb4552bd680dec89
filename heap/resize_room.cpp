/*
 * Resizes heap memory already held: the top chunk by moving the break, a mapped chunk by remapping
 * its pages. Both change the heap's byte counts and peaks only after the memory call has
 * succeeded, so a refusal leaves the statistics as they were.
 */
#include "heap/resize_room.h"

#include "vm/break.h"
#include "vm/pages.h"

namespace vellum {

namespace {

// Room left in the break's newest reservation; growth within it only commits.
word reserved_room_above_break() {
    const break_region* newest = newest_region;
    return newest == nullptr ? 0 : newest->reserve_top - newest->used_top;
}

}  // namespace

bool extend_top_in_place(heap_state& state, word extra) {
    chunk* top = state.top_chunk;
    if (top == unsorted_bin(state) || (state.break_flags & BREAK_CONTIGUOUS) == 0) {
        return false;
    }
    const word page = state.page_size;
    const word delta = round_to_page(extra, page);
    // Rounding up can wrap past 2^32, and move_break takes a signed count, so a zero delta or one
    // of 2 GiB or more is refused.
    if (delta < extra || static_cast<std::int32_t>(delta) <= 0) {
        return false;
    }
    const word top_end = address_of(top) + size_of(top);
    // A zero move only reads the break; the room is checked before the real move, so that growth
    // stays within the newest reservation.
    if (move_break(0) != top_end || reserved_room_above_break() < delta) {
        return false;
    }
    if (move_break(static_cast<std::int32_t>(delta)) != top_end) {
        return false;
    }
    top->size_word = (size_of(top) + delta) | PRIOR_IN_USE;
    state.break_bytes += delta;
    note_peak(state.break_bytes, state.break_bytes_peak);
    note_peak(state.break_bytes + state.mapped_bytes, state.total_bytes_peak);
    return true;
}

word resize_mapping(heap_state& state, word base, word old_size, word new_size) {
    const word placed = remap_pages(base, old_size, new_size);
    if (placed == FAILED_ADDRESS) {
        return FAILED_ADDRESS;
    }
    state.mapped_bytes = state.mapped_bytes - old_size + new_size;
    note_peak(state.mapped_bytes, state.mapped_bytes_peak);
    note_peak(state.mapped_bytes + state.break_bytes, state.total_bytes_peak);
    return placed;
}

}  // namespace vellum
