#include "products/map/heap_side.h"

#include "entry/heap_lock.h"
#include "heap/stretch_log.h"
#include "products/statistics/chunk_walk.h"
#include "products/statistics/in_use_census.h"
#include "vm/break.h"

namespace vellum::map {

namespace {

bool inside_break(std::uint32_t base) {
    for (const break_region* r = newest_region; r != nullptr; r = r->older) {
        const std::uint64_t low = std::uint64_t{r->reserve_top} - r->reserve_size;
        if (base >= low && base < r->reserve_top) {
            return true;
        }
    }
    return false;
}

// A mapping made in place of the break holds a stretch of chunks.
bool holds_stretch(std::uint32_t base, std::uint32_t size) {
    const stretch_log& log = the_stretches;
    for (int i = 0; i < log.count; ++i) {
        if (log.entries[i].start >= base && log.entries[i].start - base < size) {
            return true;
        }
    }
    return false;
}

// A range of the heap that no break reservation holds is one of its own
// mappings. A fallback mapping is drawn as break space, its chunks in use
// and free as the break's are: where the break is hemmed in (as under Wine,
// low in the space) most small blocks live there. A large block's mapping
// is drawn as the heap's own mapping.
void see_range(void* context, std::uint32_t base, std::uint32_t size) {
    heap_cells& cells = static_cast<heap_side*>(context)->cells;
    if (inside_break(base)) {
        return;
    }
    add_to_cells(holds_stretch(base, size) ? cells.breaks : cells.mapped, base, size);
}

void see_in_use(void* context, word address, word size) {
    auto& side = *static_cast<heap_side*>(context);
    add_to_cells(side.cells.in_use, address, size);
    side.class_blocks[statistics::size_class_of(size)] += 1;
}

// A fast-list chunk is free, though the walk found it in use.
void see_fast(void* context, word address, word size) {
    auto& side = *static_cast<heap_side*>(context);
    take_from_cells(side.cells.in_use, address, size);
    side.class_blocks[statistics::size_class_of(size)] -= 1;
}

void clear(cell_bytes& cells) {
    for (std::uint32_t& n : cells.bytes) {
        n = 0;
    }
}

void take_heap_side_locked(heap_range_walk ranges, heap_side& out) {
    // Cleared in place: a copy of so large a record would sit on the stack.
    clear(out.cells.breaks);
    clear(out.cells.mapped);
    clear(out.cells.in_use);
    for (std::uint32_t& blocks : out.class_blocks) {
        blocks = 0;
    }
    for (const break_region* r = newest_region; r != nullptr; r = r->older) {
        add_to_cells(out.cells.breaks, std::uint64_t{r->reserve_top} - r->reserve_size, r->reserve_size);
    }
    ranges(see_range, &out);
    out.partial = !statistics::walk_chunks(the_heap, statistics::chunk_visitor{see_in_use, see_fast, &out});
    out.mapped_blocks = static_cast<std::uint32_t>(the_heap.map_count);
}

}  // namespace

void take_heap_side(heap_range_walk ranges, heap_side& out) {
    platform::lock_enter(heap_lock);
    take_heap_side_locked(ranges, out);
    platform::lock_leave(heap_lock);
}

}  // namespace vellum::map
