// VELLUM_MAP's picture: the whole 32-bit address space as one self-contained
// SVG (no script, no external file), a grid of 1 MiB cells coloured by who
// holds most of each, the largest free range outlined, a legend with the
// totals, the images in a table and the blocks in use by size class. The
// renderer reads a plain record and writes through a sink: it calls no system
// function and allocates nothing, since it also runs when the heap has just
// refused a request.
#pragma once

#include "products/map/map_input.h"
#include "products/map/map_tally.h"
#include "products/map/svg_text.h"

namespace vellum::map {

// Room the renderer works in, kept by the caller (a static one: the stack
// may be short at a refusal). One map at a time in each.
struct map_scratch {
    cell_tally tally;
};

void render_space_map(const space_map_input& input, map_scratch& scratch, const map_sink& sink);

}  // namespace vellum::map
