// The panel beside the grid: who holds what, with the totals, and the blocks
// in use by the size of their chunks as a small bar chart.
#include "products/map/map_layout.h"

namespace vellum::map {

namespace {

constexpr unsigned LINE_HEIGHT = 20;
constexpr unsigned SWATCH_SIDE = 14;
constexpr unsigned BAR_LINE_HEIGHT = 14;
constexpr unsigned BAR_LABEL_WIDTH = 70;
constexpr unsigned BAR_MAX_WIDTH = 190;
constexpr unsigned BAR_HEIGHT = 10;
constexpr unsigned SECTION_GAP = 18;
constexpr const char* BAR_COLOUR = "#d62728";
constexpr std::uint64_t KIBIBYTE = 1024;

// Totals are indexed by the kind's enum value, so the order of the legend's lines can change
// without touching the tally.
std::uint64_t total_of(const cell_tally& tally, space_kind kind) {
    return tally.totals[static_cast<int>(kind)];
}

// y is the text's baseline. The text goes into the markup unescaped, so it must hold no character
// special to SVG.
void write_heading(svg_text& out, unsigned y, const char* text) {
    out << "<text x=\"" << std::uint64_t{PANEL_LEFT} << "\" y=\"" << std::uint64_t{y}
        << "\" font-size=\"14\" font-weight=\"bold\">" << text << "</text>\n";
}

// A swatch, its label and a size at the panel's right edge.
void write_legend_line(svg_text& out, unsigned y, const char* fill, const char* stroke, const char* label,
                       std::uint64_t bytes) {
    // The swatch is placed from the label's baseline: its top is 12 pixels above y and its bottom
    // 2 below, which centres it roughly on the text.
    out << "<rect x=\"" << std::uint64_t{PANEL_LEFT} << "\" y=\"" << std::uint64_t{y - SWATCH_SIDE + 2}
        << "\" width=\"" << std::uint64_t{SWATCH_SIDE} << "\" height=\"" << std::uint64_t{SWATCH_SIDE}
        << "\" fill=\"" << fill << "\" stroke=\"" << stroke << "\" stroke-width=\""
        << (fill[0] == 'n' ? "3" : "1") << "\"/>\n<text x=\"" << std::uint64_t{PANEL_LEFT + SWATCH_SIDE + 8}
        << "\" y=\"" << std::uint64_t{y} << "\" font-size=\"12\">" << label << "</text>\n<text x=\""
        << std::uint64_t{PANEL_LEFT + PANEL_WIDTH} << "\" y=\"" << std::uint64_t{y}
        << "\" font-size=\"12\" text-anchor=\"end\">";
    out.size(bytes) << "</text>\n";
}

// The lower end of a size class, short: "16 B", "4 KiB", "1 MiB".
void write_class_label(svg_text& out, int k) {
    // Shifting a 64-bit one keeps class 31 in range.
    std::uint64_t value = std::uint64_t{1} << k;
    const char* units[] = {" B", " KiB", " MiB", " GiB"};
    int unit = 0;
    // Each division by 1024 moves one unit up: k = 14 starts at 16384 and ends as 16 KiB. The
    // largest class, 31, takes three steps to 2 GiB, the last entry of units; a k of 40 or more
    // would run past the table.
    while (value >= KIBIBYTE) {
        value /= KIBIBYTE;
        ++unit;
    }
    out << value << units[unit];
}

void write_bar(svg_text& out, unsigned y, std::uint32_t blocks, std::uint32_t most) {
    // Any count above 0 gets at least one pixel, and the largest gets the full 190. With most at
    // 1000, 1 block gives 1 + 189 / 1000 = 1 and 500 give 1 + 94 = 95. The product is taken in 64
    // bits because a 32-bit count times 189 could overflow. most must be at least blocks, which
    // also keeps the divisor from being 0 here.
    const std::uint64_t width = blocks == 0 ? 0 : 1 + std::uint64_t{blocks} * (BAR_MAX_WIDTH - 1) / most;
    const unsigned left = PANEL_LEFT + BAR_LABEL_WIDTH + 6;
    out << "<rect x=\"" << std::uint64_t{left} << "\" y=\"" << std::uint64_t{y - BAR_HEIGHT + 1}
        << "\" width=\"" << width << "\" height=\"" << std::uint64_t{BAR_HEIGHT} << "\" fill=\"" << BAR_COLOUR
        << "\"/>\n<text x=\"" << std::uint64_t{left} + width + 4 << "\" y=\"" << std::uint64_t{y}
        << "\" font-size=\"11\">" << std::uint64_t{blocks} << "</text>\n";
}

// Draws downwards from y and returns the baseline for whatever follows, which depends on how many
// classes have blocks.
unsigned write_size_classes(svg_text& out, const space_map_input& input, unsigned y) {
    write_heading(out, y, "Blocks in use by chunk size");
    y += LINE_HEIGHT;
    // The scale starts from the mapped blocks so that their bar and those of the classes can be
    // compared with each other.
    std::uint32_t most = input.mapped_blocks;
    for (std::uint32_t blocks : input.class_blocks) {
        most = blocks > most ? blocks : most;
    }
    // With no blocks at all there is nothing to scale by, so the chart is replaced by one word.
    if (most == 0) {
        out << "<text x=\"" << std::uint64_t{PANEL_LEFT} << "\" y=\"" << std::uint64_t{y}
            << "\" font-size=\"12\">none</text>\n";
        return y + LINE_HEIGHT;
    }
    out << "<g id=\"size-classes\">\n";
    for (int k = 0; k < MAP_SIZE_CLASS_COUNT; ++k) {
        // Empty classes take no line, so neighbouring bars may be several powers of two apart; the
        // labels tell them apart.
        if (input.class_blocks[k] == 0) {
            continue;
        }
        out << "<text x=\"" << std::uint64_t{PANEL_LEFT + BAR_LABEL_WIDTH} << "\" y=\"" << std::uint64_t{y}
            << "\" font-size=\"11\" text-anchor=\"end\">";
        write_class_label(out, k);
        out << "</text>\n";
        write_bar(out, y, input.class_blocks[k], most);
        y += BAR_LINE_HEIGHT;
    }
    if (input.mapped_blocks != 0) {
        out << "<text x=\"" << std::uint64_t{PANEL_LEFT + BAR_LABEL_WIDTH} << "\" y=\"" << std::uint64_t{y}
            << "\" font-size=\"11\" text-anchor=\"end\">mapped</text>\n";
        write_bar(out, y, input.mapped_blocks, most);
        y += BAR_LINE_HEIGHT;
    }
    out << "</g>\n<text x=\"" << std::uint64_t{PANEL_LEFT} << "\" y=\"" << std::uint64_t{y + 4}
        << "\" font-size=\"10\" fill=\"#555\">each bar: chunks from that size to twice it; mapped: "
           "with mappings of their own</text>\n";
    y += LINE_HEIGHT;
    // Tells the reader that the bars are a lower bound on the classes, since chunks the walk did
    // not reach are not counted.
    if (input.heap_partial) {
        out << "<text id=\"heap-partial\" x=\"" << std::uint64_t{PANEL_LEFT} << "\" y=\"" << std::uint64_t{y}
            << "\" font-size=\"10\" fill=\"#b00000\">from part of the heap only: its oldest stretches "
               "are no longer listed</text>\n";
        y += LINE_HEIGHT;
    }
    return y;
}

}  // namespace

void write_legend(svg_text& out, const space_map_input& input, const cell_tally& tally) {
    unsigned y = GRID_TOP;
    write_heading(out, y, "Who holds the space");
    y += LINE_HEIGHT + 4;
    out << "<g id=\"legend\">\n";
    for (space_kind kind : LEGEND_ORDER) {
        // The unreachable line appears only when some of the space is out of reach; the other
        // kinds are listed even at 0, so the legend explains every colour.
        if (kind == space_kind::unreachable && total_of(tally, kind) == 0) {
            continue;
        }
        write_legend_line(out, y, style_of(kind).fill, "#555", style_of(kind).label, total_of(tally, kind));
        y += LINE_HEIGHT;
    }
    // This is an outline and not a holder: its bytes are already in the free total, so it must not
    // be added to the lines above.
    write_legend_line(out, y, "none", OUTLINE_COLOUR, "largest free range", tally.largest_free.size);
    out << "</g>\n";
    y += LINE_HEIGHT + SECTION_GAP;

    write_heading(out, y, "Totals");
    y += LINE_HEIGHT;
    // The three heap kinds are disjoint in the tally, so their sum counts no byte twice.
    const std::uint64_t heap = total_of(tally, space_kind::heap_in_use) +
                               total_of(tally, space_kind::heap_free) +
                               total_of(tally, space_kind::heap_mapping);
    const std::uint64_t other = total_of(tally, space_kind::thread_stack) +
                                total_of(tally, space_kind::other_committed) +
                                total_of(tally, space_kind::other_reserved);
    struct line {
        const char* label;
        std::uint64_t bytes;
    };
    // Free, heap, images and other add up to the whole space less what is unreachable. The
    // remaining lines are parts of these: in use and free inside belong to the heap, whose rest is
    // the large blocks' mappings.
    const line lines[] = {
        {"free", total_of(tally, space_kind::free_space)},
        {"largest free range", tally.largest_free.size},
        {"heap, all told", heap},
        {"in use by the heap's blocks", total_of(tally, space_kind::heap_in_use)},
        {"free inside the heap", total_of(tally, space_kind::heap_free)},
        {"images", total_of(tally, space_kind::image)},
        {"other (stacks, others' memory)", other},
    };
    out << "<g id=\"totals\" font-size=\"12\">\n";
    for (const line& l : lines) {
        out << "<text x=\"" << std::uint64_t{PANEL_LEFT} << "\" y=\"" << std::uint64_t{y} << "\">" << l.label
            << "</text><text x=\"" << std::uint64_t{PANEL_LEFT + PANEL_WIDTH} << "\" y=\"" << std::uint64_t{y}
            << "\" text-anchor=\"end\">";
        out.size(l.bytes) << "</text>\n";
        y += LINE_HEIGHT - 4;
    }
    out << "</g>\n";
    y += SECTION_GAP;
    // The size classes come last because their height varies, and nothing is placed below them.
    write_size_classes(out, input, y + 4);
}

}  // namespace vellum::map
