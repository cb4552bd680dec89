/*
 * Draws the whole address space as one SVG page, written front to back through a single buffered
 * stream. The tally is computed first, and the summary, the cells and the outline read their
 * figures from it instead of adding up regions themselves. An SVG paints in document order, so the
 * background comes before the cells, and the GiB rules and the outline of the largest free range
 * come after them. Grid positions go through the same origin and pitch, which keeps cells, labels
 * and outline aligned. Ranges are printed with their last byte, not the one after it.
 */
#include "products/map/space_map.h"

#include "products/map/map_layout.h"

namespace vellum::map {

namespace {

constexpr unsigned COLUMN_MARK_EVERY = 16;
constexpr unsigned ROWS_PER_GIBIBYTE = CELL_ROWS / 4;
constexpr unsigned PERCENT = 100;
constexpr unsigned OUTLINE_TEXT_DROP = 5;  // from a rectangle's middle to the text's baseline
constexpr unsigned OUTLINE_SECOND_LINE = 16;
// Both minimums are in cells and apply to the box that write_outline returns, not to the whole
// outline.
constexpr unsigned LABEL_MIN_COLUMNS = 24;
constexpr unsigned LABEL_MIN_ROWS = 2;

// Indexed by the numeric value of space_kind, so the entries must stand in the enum's order. A
// kind added without its entry here would leave null pointers for the colour and the label.
constexpr kind_style STYLES[SPACE_KIND_COUNT] = {
    {"#ffffff", "free"},
    {"#4a4a4a", "out of the process's reach"},
    {"#c9c9c9", "reserved by others"},
    {"#8c8c8c", "committed by others"},
    {"#9467bd", "thread stacks"},
    {"#1f77b4", "images (program, libraries)"},
    {"#ff9f1c", "heap: large blocks' mappings"},
    {"#f6b8b8", "heap: free in its break ranges"},
    {"#d62728", "heap: blocks in use"},
};

unsigned cell_x(unsigned column) { return GRID_LEFT + column * CELL_PITCH; }
unsigned cell_y(unsigned row) { return GRID_TOP + row * CELL_PITCH; }

std::uint64_t total_of(const cell_tally& tally, space_kind kind) {
    return tally.totals[static_cast<int>(kind)];
}

// The figures that answer "why was I refused?" in one sentence.
void write_summary(svg_text& out, const cell_tally& tally, unsigned y) {
    const free_range& largest = tally.largest_free;
    // The heap's total is the sum of three kinds; the blocks in use named at the end of the
    // sentence are a part of it, not an addition to it.
    const std::uint64_t heap = total_of(tally, space_kind::heap_in_use) +
                               total_of(tally, space_kind::heap_free) +
                               total_of(tally, space_kind::heap_mapping);
    out << "<text id=\"summary\" x=\"" << std::uint64_t{PAGE_MARGIN} << "\" y=\"" << std::uint64_t{y}
        << "\" font-size=\"14\">Free: ";
    out.size(total_of(tally, space_kind::free_space)) << " in all; the largest free range holds ";
    out.size(largest.size);
    // Without a range there is no last byte: size 0 would make base + size - 1 fall before the
    // base.
    if (largest.size != 0) {
        out << " (";
        out.hex(largest.base) << "-";
        // The last byte, inclusive. A range that reaches the top of the space ends at 0xFFFFFFFF;
        // the address after it needs nine digits, and hex() would print it as 0x00000000.
        out.hex(largest.base + largest.size - 1) << ")";
    }
    out << ". The heap holds ";
    out.size(heap) << ", ";
    out.size(total_of(tally, space_kind::heap_in_use)) << " of it in blocks in use.</text>\n";
}

void write_header(svg_text& out, const space_map_input& input, const cell_tally& tally) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << std::uint64_t{PAGE_WIDTH} << "\" height=\""
        << std::uint64_t{PAGE_HEIGHT} << "\" viewBox=\"0 0 " << std::uint64_t{PAGE_WIDTH} << " "
        << std::uint64_t{PAGE_HEIGHT} << "\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    // y is the baseline of the next line and moves down after each one, so the summary and the
    // note close up when there is no verdict.
    unsigned y = TITLE_BASELINE;
    out << "<text x=\"" << std::uint64_t{PAGE_MARGIN} << "\" y=\"" << std::uint64_t{y}
        << "\" font-size=\"20\" font-weight=\"bold\">";
    out.escaped(input.title != nullptr ? input.title : "VellumNew: the process's address space")
        << "</text>\n";
    y += HEADER_LINE_HEIGHT + 4;
    if (input.verdict != nullptr) {
        out << "<text id=\"verdict\" x=\"" << std::uint64_t{PAGE_MARGIN} << "\" y=\"" << std::uint64_t{y}
            << "\" font-size=\"15\" font-weight=\"bold\" fill=\"#b00000\">";
        out.escaped(input.verdict) << "</text>\n";
        y += HEADER_LINE_HEIGHT;
    }
    write_summary(out, tally, y);
    y += HEADER_LINE_HEIGHT - 2;
    out << "<text x=\"" << std::uint64_t{PAGE_MARGIN} << "\" y=\"" << std::uint64_t{y}
        << "\" font-size=\"12\" fill=\"#555\">Each cell is 1 MiB and each row 64 MiB of the 4 GiB space; a "
           "cell "
           "takes the colour of whoever holds most of it (hover over a cell for its holder).</text>\n";
}

// Row labels on the left, every GiB in bold under a rule; the offsets
// within a row above the grid.
void write_axes(svg_text& out) {
    out << "<g font-family=\"DejaVu Sans Mono, Consolas, monospace\" font-size=\"9\" text-anchor=\"end\" "
           "fill=\"#333\">\n";
    for (unsigned row = 0; row < CELL_ROWS; ++row) {
        // With 64 rows of 64 MiB, rows 0, 16, 32 and 48 begin a GiB.
        const bool gibibyte = row % ROWS_PER_GIBIBYTE == 0;
        out << "<text x=\"" << std::uint64_t{GRID_LEFT - 6} << "\" y=\"" << std::uint64_t{cell_y(row) + 9}
            << "\"" << (gibibyte ? " font-weight=\"bold\" fill=\"#000\"" : "") << ">";
        // The address of the row's first byte: row 16 gives 16 * 64 * 1 MiB = 0x40000000.
        out.hex(std::uint64_t{row} * CELL_COLUMNS * CELL_SIZE) << "</text>\n";
    }
    out << "</g>\n<g font-size=\"10\" fill=\"#333\">\n";
    for (unsigned column = 0; column < CELL_COLUMNS; column += COLUMN_MARK_EVERY) {
        out << "<text x=\"" << std::uint64_t{cell_x(column)} << "\" y=\"" << std::uint64_t{GRID_TOP - 6}
            << "\">+" << std::uint64_t{column} << " MiB</text>\n";
    }
    out << "</g>\n";
}

// The title is a child of the cell's rectangle, which is what makes a browser show it as the
// tooltip of that cell.
void write_cell_title(svg_text& out, const space_map_input& input, const cell_tally& tally, unsigned c) {
    const space_kind holder = tally.holder[c];
    // Cell 1025 starts at 0x40100000 and ends at 0x401FFFFF. The 64-bit type matters for the last
    // cell, where base + CELL_SIZE is 4 GiB before the 1 is taken off.
    const std::uint64_t base = std::uint64_t{c} << CELL_SHIFT;
    out << "<title>";
    out.hex(base) << "-";
    out.hex(base + CELL_SIZE - 1) << ": " << style_of(holder).label;
    // NO_REGION must be ruled out before named[c] serves as an index into the survey. A region
    // without a name leaves just the kind's label.
    if ((holder == space_kind::image || holder == space_kind::thread_stack) && tally.named[c] != NO_REGION) {
        const char* name = input.space[tally.named[c]].name;
        if (name != nullptr) {
            out << ", ";
            out.escaped(name);
        }
    }
    std::uint64_t held = tally.bytes[c][static_cast<int>(holder)];
    // Used and free heap bytes count together as the heap's share, whichever of the two holds the
    // cell. With 512 KiB in use and 256 KiB free the title reads "(50% in use), 75% of the cell".
    if (holder == space_kind::heap_in_use || holder == space_kind::heap_free) {
        const std::uint64_t in_use = tally.bytes[c][static_cast<int>(space_kind::heap_in_use)];
        held = in_use + tally.bytes[c][static_cast<int>(space_kind::heap_free)];
        out << " (" << in_use * PERCENT / CELL_SIZE << "% in use)";
    }
    // The division rounds down, so a holder with less than a hundredth of the cell shows 0%.
    out << ", " << held * PERCENT / CELL_SIZE << "% of the cell</title>";
}

void write_cells(svg_text& out, const space_map_input& input, const cell_tally& tally) {
    out << "<rect x=\"" << std::uint64_t{GRID_LEFT - 1} << "\" y=\"" << std::uint64_t{GRID_TOP - 1}
        << "\" width=\"" << std::uint64_t{GRID_WIDTH + 1} << "\" height=\"" << std::uint64_t{GRID_HEIGHT + 1}
        << "\" fill=\"" << GRID_BACKGROUND << "\"/>\n<g id=\"cells\">\n";
    // Cells run in address order, left to right and then down: cell 1025 lands in column 1 of row
    // 16.
    for (unsigned c = 0; c < CELL_COUNT; ++c) {
        out << "<rect x=\"" << std::uint64_t{cell_x(c % CELL_COLUMNS)} << "\" y=\""
            << std::uint64_t{cell_y(c / CELL_COLUMNS)} << "\" width=\"" << std::uint64_t{CELL_SIDE}
            << "\" height=\"" << std::uint64_t{CELL_SIDE} << "\" fill=\"" << style_of(tally.holder[c]).fill
            << "\">";
        write_cell_title(out, input, tally, c);
        out << "</rect>\n";
    }
    out << "</g>\n";
    // The GiB boundaries, over the cells.
    for (unsigned row = ROWS_PER_GIBIBYTE; row < CELL_ROWS; row += ROWS_PER_GIBIBYTE) {
        out << "<line x1=\"" << std::uint64_t{GRID_LEFT - 1} << "\" x2=\""
            << std::uint64_t{GRID_LEFT + GRID_WIDTH} << "\" y1=\"" << std::uint64_t{cell_y(row)} << "\" y2=\""
            << std::uint64_t{cell_y(row)} << "\" stroke=\"#000\" stroke-width=\"1\"/>\n";
    }
}

// A run of cells by index, in reading order; cells_of never returns first above last.
struct cell_span {
    unsigned first;
    unsigned last;  // inclusive
};

// The cells a free range covers whole; a range within one or two cells
// takes the cell of its start.
cell_span cells_of(const free_range& range) {
    // The start is rounded up and the end down, so partly covered cells drop out. Base 0x00180000
    // with size 0x00300000 gives first 2 and end 4, hence cells 2 to 3.
    const std::uint64_t first = (range.base + CELL_SIZE - 1) >> CELL_SHIFT;
    const std::uint64_t end = (range.base + range.size) >> CELL_SHIFT;
    // No cell is covered whole: base 0x00180000 with size 0x00100000 gives first 2 and end 2, and
    // cell 1 is taken. This also keeps end - 1 from falling below first.
    if (end <= first) {
        const auto only = static_cast<unsigned>(range.base >> CELL_SHIFT);
        return cell_span{only, only};
    }
    return cell_span{static_cast<unsigned>(first), static_cast<unsigned>(end - 1)};
}

// right and bottom are exclusive, so right - left is the width and bottom - top the height.
struct box {
    unsigned left, top, right, bottom;  // in cells
};

// Writes a corner of the grid, not a cell: column may equal CELL_COLUMNS and row CELL_ROWS, for
// the right and bottom edges. The trailing space separates the points.
void write_point(svg_text& out, unsigned column, unsigned row) {
    out << std::uint64_t{GRID_LEFT + column * CELL_PITCH} << "," << std::uint64_t{GRID_TOP + row * CELL_PITCH}
        << " ";
}

// The outline of cells first..last in reading order, and the widest box
// inside it for the label.
box write_outline(svg_text& out, cell_span span) {
    const unsigned r0 = span.first / CELL_COLUMNS, k0 = span.first % CELL_COLUMNS;
    const unsigned r1 = span.last / CELL_COLUMNS, k1 = span.last % CELL_COLUMNS;
    out << "<g id=\"largest-free\" fill=\"none\" stroke=\"" << OUTLINE_COLOUR
        << "\" stroke-width=\"3\" stroke-linejoin=\"round\">\n";
    // Two adjacent rows whose cells share no column cannot make one simple polygon. Cells 50 to 70
    // fill columns 50 to 63 of row 0 and 0 to 6 of row 1, so each piece gets its own rectangle.
    if (r0 == r1 || (r1 == r0 + 1 && k1 + 1 <= k0)) {
        // One row, or two pieces that do not touch.
        const box first{k0, r0, r0 == r1 ? k1 + 1 : CELL_COLUMNS, r0 + 1};
        const box second{0, r1, k1 + 1, r1 + 1};
        const box pieces[2] = {first, second};
        for (unsigned i = 0; i < (r0 == r1 ? 1u : 2u); ++i) {
            const box& b = pieces[i];
            out << "<polygon points=\"";
            write_point(out, b.left, b.top);
            write_point(out, b.right, b.top);
            write_point(out, b.right, b.bottom);
            write_point(out, b.left, b.bottom);
            out << "\"/>\n";
        }
        out << "</g>\n";
        // The wider piece, the first on a tie; for cells 50 to 70 that is the first, 14 columns
        // against 7.
        return r0 == r1 || CELL_COLUMNS - k0 >= k1 + 1 ? first : second;
    }
    // Clockwise from the first cell's top left corner, with a step in at the last row's end and
    // another at the first row's start; the polygon closes itself. If the span starts or ends at a
    // row's edge, some points coincide and that step vanishes.
    out << "<polygon points=\"";
    write_point(out, k0, r0);
    write_point(out, CELL_COLUMNS, r0);
    write_point(out, CELL_COLUMNS, r1);
    write_point(out, k1 + 1, r1);
    write_point(out, k1 + 1, r1 + 1);
    write_point(out, 0, r1 + 1);
    write_point(out, 0, r0 + 1);
    write_point(out, k0, r0 + 1);
    out << "\"/>\n</g>\n";
    // The rows strictly between the first and the last are full width: cells 10 to 300 span rows 0
    // to 4 and give rows 1 to 3.
    if (r1 >= r0 + 2) {
        return box{0, r0 + 1, CELL_COLUMNS, r1};
    }
    // A box one row high is below LABEL_MIN_ROWS, so the label appears only when at least two rows
    // lie between the first and the last.
    return CELL_COLUMNS - k0 >= k1 + 1 ? box{k0, r0, CELL_COLUMNS, r0 + 1} : box{0, r1, k1 + 1, r1 + 1};
}

void write_largest_free(svg_text& out, const free_range& range) {
    if (range.size == 0) {
        return;
    }
    const box b = write_outline(out, cells_of(range));
    // A label wider than the outline would hide the cells beside it; the
    // summary and the legend give the size anyway.
    if (b.right - b.left < LABEL_MIN_COLUMNS || b.bottom - b.top < LABEL_MIN_ROWS) {
        return;
    }
    // The sum is multiplied by the pitch before it is halved, so an odd sum keeps its half cell:
    // rows 1 to 4 centre at 2.5 cells.
    const unsigned x = GRID_LEFT + (b.left + b.right) * CELL_PITCH / 2;
    const unsigned y = GRID_TOP + (b.top + b.bottom) * CELL_PITCH / 2 + OUTLINE_TEXT_DROP;
    // paint-order puts the white stroke under the fill, a halo that keeps the text readable over
    // the grid.
    out << "<text x=\"" << std::uint64_t{x} << "\" y=\"" << std::uint64_t{y} << "\" text-anchor=\"middle\" "
        << "font-size=\"14\" font-weight=\"bold\" fill=\"" << OUTLINE_TEXT_COLOUR
        << "\" stroke=\"#ffffff\" stroke-width=\"4\" paint-order=\"stroke\">largest free range: ";
    out.size(range.size) << "</text>\n";
    // Its addresses under the size, where the outline has room for a line.
    if (b.bottom - b.top >= 3) {
        out << "<text x=\"" << std::uint64_t{x} << "\" y=\"" << std::uint64_t{y + OUTLINE_SECOND_LINE}
            << "\" text-anchor=\"middle\" font-size=\"11\" fill=\"" << OUTLINE_TEXT_COLOUR
            << "\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\">";
        out.hex(range.base) << " - ";
        out.hex(range.base + range.size - 1) << "</text>\n";
    }
}

}  // namespace

// There is no range check: kind must be below SPACE_KIND_COUNT. The reference is to a constant
// table and stays valid.
const kind_style& style_of(space_kind kind) { return STYLES[static_cast<int>(kind)]; }

// The tally has to be filled before any writer runs. The end of the page reaches the sink only
// when out is destroyed on return, so the sink must outlive this call.
void render_space_map(const space_map_input& input, map_scratch& scratch, const map_sink& sink) {
    tally_cells(input, scratch.tally);
    svg_text out(sink);
    write_header(out, input, scratch.tally);
    write_axes(out);
    write_cells(out, input, scratch.tally);
    write_largest_free(out, scratch.tally.largest_free);
    write_legend(out, input, scratch.tally);
    write_image_table(out, input);
    out << "</svg>\n";
}

}  // namespace vellum::map
