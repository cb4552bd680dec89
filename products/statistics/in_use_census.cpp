#include "products/statistics/in_use_census.h"

#include "products/statistics/chunk_walk.h"

namespace vellum::statistics {

namespace {

void count_in_use(void* context, word /*address*/, word size) {
    size_class_tally& t = static_cast<in_use_census*>(context)->classes[size_class_of(size)];
    t.blocks += 1;
    t.bytes += size;
}

// A fast-list chunk looked in use to the walk: taken off again.
void take_off_fast(void* context, word /*address*/, word size) {
    size_class_tally& t = static_cast<in_use_census*>(context)->classes[size_class_of(size)];
    t.blocks -= 1;
    t.bytes -= size;
}

}  // namespace

int size_class_of(word chunk_bytes) { return chunk_bytes == 0 ? 0 : 31 - __builtin_clz(chunk_bytes); }

void fill_in_use_census(const heap_state& state, in_use_census& out) {
    out = in_use_census{};
    out.partial = !walk_chunks(state, chunk_visitor{count_in_use, take_off_fast, &out});
    out.mapped_blocks = static_cast<word>(state.map_count);
    out.mapped_bytes = state.mapped_bytes;
}

}  // namespace vellum::statistics
