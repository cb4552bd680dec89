// trim_heap: gives whole pages at the end of the top chunk back by moving the
// break down, measuring how far the break really moved.
#include "heap/heap.h"
#include "vm/break.h"

namespace vellum {

int trim_heap(word pad, heap_state& state) {
    chunk* top = state.top_chunk;
    const word top_size = size_of(top);
    const word P = state.page_size;
    const word top_end = address_of(top) + top_size;

    // The largest multiple of P strictly below top_size - pad - MIN_CHUNK_SIZE.
    word extra = ((top_size - pad + P - (MIN_CHUNK_SIZE + 1)) / P - 1) * P;
    if (static_cast<std::int32_t>(extra) <= 0) {
        return 0;
    }
    // Only the part of the top chunk that is break space may go back: bytes
    // below the floor belong to a mapping that the break happens to continue.
    const word floor = state.top_break_floor > address_of(top) ? state.top_break_floor : address_of(top);
    const word break_part = top_end > floor ? (top_end - floor) & ~(P - 1) : 0;
    if (extra > break_part && floor != address_of(top)) {
        extra = break_part;
        if (extra == 0) {
            return 0;
        }
    }
    const word current = move_break(0);
    if (current != top_end) {
        return 0;
    }
    move_break(-static_cast<std::int32_t>(extra));
    const word now = move_break(0);
    if (now == FAILED_ADDRESS) {
        return 0;
    }
    const word released = current - now;
    if (released == 0) {
        return 0;
    }
    state.break_bytes -= released;
    top->size_word = (top_size - released) | PRIOR_IN_USE;
    return 1;
}

}  // namespace vellum
