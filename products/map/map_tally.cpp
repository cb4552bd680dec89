#include "products/map/map_tally.h"

namespace vellum::map {

namespace {

int index_of(space_kind kind) { return static_cast<int>(kind); }

// Calls add(cell, bytes) for each cell that [base, base + size) touches
// below 4 GiB.
template <typename Add>
void for_each_cell(std::uint64_t base, std::uint64_t size, Add add) {
    const std::uint64_t end = base + size < SPACE_END ? base + size : SPACE_END;
    for (std::uint64_t at = base; at < end;) {
        const std::uint64_t cell_end = ((at >> CELL_SHIFT) + 1) << CELL_SHIFT;
        const std::uint64_t stop = cell_end < end ? cell_end : end;
        add(static_cast<unsigned>(at >> CELL_SHIFT), static_cast<std::uint32_t>(stop - at));
        at = stop;
    }
}

// A stretch no survey region covers: free below the reachable end,
// unreachable above it.
void add_gap(const space_map_input& input, std::uint64_t from, std::uint64_t to, cell_tally& out) {
    const std::uint64_t split =
        input.reachable_end < from ? from : (input.reachable_end < to ? input.reachable_end : to);
    for_each_cell(from, split - from,
                  [&](unsigned c, std::uint32_t n) { out.bytes[c][index_of(space_kind::free_space)] += n; });
    for_each_cell(split, to - split,
                  [&](unsigned c, std::uint32_t n) { out.bytes[c][index_of(space_kind::unreachable)] += n; });
}

// The survey's regions and its gaps; each image or stack cell remembers the
// region that covers most of it.
void add_survey(const space_map_input& input, cell_tally& out) {
    std::uint32_t(&named_bytes)[CELL_COUNT] = out.named_bytes;
    std::uint64_t covered = 0;
    for (unsigned i = 0; i < input.space_count; ++i) {
        const space_region& r = input.space[i];
        if (r.base > covered) {
            add_gap(input, covered, r.base, out);
        }
        const bool has_name =
            (r.kind == space_kind::image || r.kind == space_kind::thread_stack) && i < NO_REGION;
        for_each_cell(r.base, r.size, [&](unsigned c, std::uint32_t n) {
            out.bytes[c][index_of(r.kind)] += n;
            if (has_name && n > named_bytes[c]) {
                named_bytes[c] = n;
                out.named[c] = static_cast<std::uint16_t>(i);
            }
        });
        if (r.base + r.size > covered) {
            covered = r.base + r.size;
        }
    }
    if (covered < SPACE_END) {
        add_gap(input, covered, SPACE_END, out);
    }
}

// Moves up to n bytes of a cell from one kind to another; returns what is
// left of n.
std::uint32_t move_bytes(std::uint32_t (&cell)[SPACE_KIND_COUNT], space_kind from, space_kind to,
                         std::uint32_t n) {
    std::uint32_t& source = cell[index_of(from)];
    const std::uint32_t moved = source < n ? source : n;
    source -= moved;
    cell[index_of(to)] += moved;
    return n - moved;
}

// The heap's bytes in each cell take over what the survey saw there as
// anyone's memory, or free space where it saw none.
void add_heap(const heap_cells& heap, cell_tally& out) {
    for (unsigned c = 0; c < CELL_COUNT; ++c) {
        std::uint32_t(&cell)[SPACE_KIND_COUNT] = out.bytes[c];
        const struct {
            std::uint32_t bytes;
            space_kind kind;
        } parts[] = {{heap.breaks.bytes[c], space_kind::heap_free},
                     {heap.mapped.bytes[c], space_kind::heap_mapping}};
        for (const auto& part : parts) {
            std::uint32_t n = part.bytes;
            n = move_bytes(cell, space_kind::other_committed, part.kind, n);
            n = move_bytes(cell, space_kind::other_reserved, part.kind, n);
            n = move_bytes(cell, space_kind::free_space, part.kind, n);
            cell[index_of(part.kind)] += n;
        }
        move_bytes(cell, space_kind::heap_free, space_kind::heap_in_use, heap.in_use.bytes[c]);
    }
}

// The kind that holds most of the cell; the heap's two break kinds count
// together against the others, then the larger of them colours the cell.
space_kind holder_of(const std::uint32_t (&cell)[SPACE_KIND_COUNT]) {
    const std::uint32_t in_use = cell[index_of(space_kind::heap_in_use)];
    const std::uint32_t heap_free = cell[index_of(space_kind::heap_free)];
    space_kind best = in_use >= heap_free ? space_kind::heap_in_use : space_kind::heap_free;
    std::uint32_t most = in_use + heap_free;
    for (int k = 0; k < SPACE_KIND_COUNT; ++k) {
        const auto kind = static_cast<space_kind>(k);
        if (kind != space_kind::heap_in_use && kind != space_kind::heap_free && cell[k] > most) {
            most = cell[k];
            best = kind;
        }
    }
    return best;
}

// The widest run of survey gaps and free regions below the reachable end,
// from the first address in it where a new mapping may begin.
free_range find_largest_free(const space_map_input& input) {
    free_range best{0, 0};
    std::uint64_t run_start = 0;
    std::uint64_t covered = 0;
    const std::uint64_t step = input.placement_granularity > 1 ? input.placement_granularity : 1;
    const auto close_run = [&](std::uint64_t end) {
        end = end < input.reachable_end ? end : input.reachable_end;
        const std::uint64_t start = (run_start + step - 1) / step * step;
        if (end > start && end - start > best.size) {
            best = free_range{start, end - start};
        }
    };
    for (unsigned i = 0; i < input.space_count; ++i) {
        const space_region& r = input.space[i];
        // A free region continues the run of gaps before it.
        if (r.kind == space_kind::free_space) {
            continue;
        }
        close_run(r.base);
        if (r.base + r.size > covered) {
            covered = r.base + r.size;
        }
        run_start = covered;
    }
    close_run(SPACE_END);
    return best;
}

}  // namespace

void add_to_cells(cell_bytes& cells, std::uint64_t base, std::uint64_t size) {
    for_each_cell(base, size, [&](unsigned c, std::uint32_t n) { cells.bytes[c] += n; });
}

void take_from_cells(cell_bytes& cells, std::uint64_t base, std::uint64_t size) {
    for_each_cell(base, size, [&](unsigned c, std::uint32_t n) {
        cells.bytes[c] -= n < cells.bytes[c] ? n : cells.bytes[c];
    });
}

void tally_cells(const space_map_input& input, cell_tally& out) {
    for (unsigned c = 0; c < CELL_COUNT; ++c) {
        for (std::uint32_t& n : out.bytes[c]) {
            n = 0;
        }
        out.named[c] = NO_REGION;
        out.named_bytes[c] = 0;
    }
    add_survey(input, out);
    if (input.heap != nullptr) {
        add_heap(*input.heap, out);
    }
    for (std::uint64_t& total : out.totals) {
        total = 0;
    }
    for (unsigned c = 0; c < CELL_COUNT; ++c) {
        out.holder[c] = holder_of(out.bytes[c]);
        for (int k = 0; k < SPACE_KIND_COUNT; ++k) {
            out.totals[k] += out.bytes[c][k];
        }
    }
    out.largest_free = find_largest_free(input);
}

}  // namespace vellum::map
