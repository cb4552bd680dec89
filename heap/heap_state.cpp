#include "heap/heap_state.h"

#include "vm/pages.h"

namespace vellum {

alignas(64) heap_state the_heap;

void init_heap_state(heap_state& state) {
    for (int i = 1; i < BIN_COUNT; ++i) {
        chunk* head = bin_at(state, i);
        state.bins[i].forward = head;
        state.bins[i].backward = head;
    }
    state.top_padding = TOP_PADDING_DEFAULT;
    state.break_flags |= BREAK_CONTIGUOUS;
    state.map_threshold = MAP_THRESHOLD_DEFAULT;
    state.trim_threshold = TRIM_THRESHOLD_DEFAULT;
    state.map_count_max = MAP_COUNT_MAX_DEFAULT;
    // Bin 1's pseudo-chunk lies over pair 0, which nothing writes: a top
    // chunk of size 0 from which nothing can be carved.
    state.top_chunk = unsorted_bin(state);
    state.fast_limit = (state.fast_limit & (ANY_FREED | FAST_PENDING)) | chunk_size_for(FAST_REQUEST_DEFAULT);
    state.page_size = query_page_size();
}

}  // namespace vellum
