// Where the parts of the map sit on the page, in pixels, and how each kind
// of holder is drawn.
#pragma once

#include "products/map/map_input.h"
#include "products/map/map_tally.h"
#include "products/map/svg_text.h"

namespace vellum::map {

inline constexpr unsigned PAGE_MARGIN = 20;
inline constexpr unsigned TITLE_BASELINE = 30;
inline constexpr unsigned HEADER_LINE_HEIGHT = 22;
inline constexpr unsigned GRID_TOP = 124;
inline constexpr unsigned ROW_LABEL_WIDTH = 84;
inline constexpr unsigned GRID_LEFT = PAGE_MARGIN + ROW_LABEL_WIDTH;
inline constexpr unsigned CELL_PITCH = 12;
inline constexpr unsigned CELL_SIDE = CELL_PITCH - 1;
inline constexpr unsigned GRID_WIDTH = CELL_COLUMNS * CELL_PITCH;
inline constexpr unsigned GRID_HEIGHT = CELL_ROWS * CELL_PITCH;
inline constexpr unsigned PANEL_LEFT = GRID_LEFT + GRID_WIDTH + 36;
inline constexpr unsigned PANEL_WIDTH = 330;
inline constexpr unsigned IMAGES_LEFT = PANEL_LEFT + PANEL_WIDTH + 30;
inline constexpr unsigned IMAGES_WIDTH = 470;
inline constexpr unsigned PAGE_WIDTH = IMAGES_LEFT + IMAGES_WIDTH + PAGE_MARGIN;
inline constexpr unsigned PAGE_HEIGHT = GRID_TOP + GRID_HEIGHT + 40;

inline constexpr const char* OUTLINE_COLOUR = "#13a10e";
inline constexpr const char* OUTLINE_TEXT_COLOUR = "#0b6e08";
inline constexpr const char* GRID_BACKGROUND = "#dcdcdc";

struct kind_style {
    const char* fill;
    const char* label;
};

// In the order the legend lists them.
inline constexpr space_kind LEGEND_ORDER[SPACE_KIND_COUNT] = {
    space_kind::heap_in_use,    space_kind::heap_free,    space_kind::heap_mapping,
    space_kind::image,          space_kind::thread_stack, space_kind::other_committed,
    space_kind::other_reserved, space_kind::free_space,   space_kind::unreachable,
};

const kind_style& style_of(space_kind kind);

// The panel beside the grid: the legend with the totals, then the blocks in
// use by size class.
void write_legend(svg_text& out, const space_map_input& input, const cell_tally& tally);

// The images, one line for each file however many ranges it maps.
void write_image_table(svg_text& out, const space_map_input& input);

}  // namespace vellum::map
