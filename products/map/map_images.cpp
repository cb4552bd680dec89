// The table of images beside the grid: each file once, with the range from
// its lowest to its highest mapping and the bytes it maps.
#include "products/map/map_layout.h"
#include "products/text/same_text.h"

namespace vellum::map {

namespace {

constexpr unsigned IMAGE_CAPACITY = 256;
constexpr unsigned ROW_HEIGHT = 14;
constexpr unsigned SIZE_COLUMN = 84;
constexpr unsigned NAME_COLUMN = 156;

struct image_entry {
    const char* name;
    std::uint64_t low;
    std::uint64_t high;
    std::uint64_t bytes;
};

// The file's own name, past its last directory.
const char* base_name(const char* path) {
    // The result points into path itself, so nothing is copied: "/usr/lib/libm.so" gives
    // "libm.so", and a path with no separator comes back whole.
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
        // Both separators count, since the names may come from either kind of system.
        if (*at == '/' || *at == '\\') {
            name = at + 1;
        }
    }
    return name;
}

// Fills images in the order the files first appear and returns how many entries are set. The
// entries borrow their name pointers from input, so its regions must outlive them.
unsigned gather_images(const space_map_input& input, image_entry (&images)[IMAGE_CAPACITY]) {
    unsigned count = 0;
    for (unsigned i = 0; i < input.space_count; ++i) {
        const space_region& r = input.space[i];
        if (r.kind != space_kind::image || r.name == nullptr) {
            continue;
        }
        unsigned e = 0;
        // Compares the text, not the pointers, because one file's ranges need not be neighbours
        // and may carry separate copies of its name.
        while (e < count && !text::same_text(images[e].name, r.name)) {
            ++e;
        }
        if (e == count) {
            // With the table full, a new file is passed over, but later ranges of files already
            // listed are still added.
            if (count == IMAGE_CAPACITY) {
                continue;
            }
            // Starts at 0 bytes because the shared lines below add this first range as they do
            // every later one.
            images[count++] = image_entry{r.name, r.base, r.base + r.size, 0};
        }
        image_entry& image = images[e];
        image.low = r.base < image.low ? r.base : image.low;
        image.high = r.base + r.size > image.high ? r.base + r.size : image.high;
        // Counts mapped bytes only, so holes between a file's ranges make this less than high -
        // low.
        image.bytes += r.size;
    }
    return count;
}

}  // namespace

void write_image_table(svg_text& out, const space_map_input& input) {
    image_entry images[IMAGE_CAPACITY];
    const unsigned count = gather_images(input, images);
    unsigned y = GRID_TOP;
    out << "<text x=\"" << std::uint64_t{IMAGES_LEFT} << "\" y=\"" << std::uint64_t{y}
        << "\" font-size=\"14\" font-weight=\"bold\">Images (" << std::uint64_t{count} << ")</text>\n";
    y += ROW_HEIGHT + 8;
    out << "<g font-size=\"11\" fill=\"#555\"><text x=\"" << std::uint64_t{IMAGES_LEFT} << "\" y=\""
        << std::uint64_t{y} << "\">from</text><text x=\"" << std::uint64_t{IMAGES_LEFT + SIZE_COLUMN}
        << "\" y=\"" << std::uint64_t{y} << "\">mapped</text><text x=\""
        << std::uint64_t{IMAGES_LEFT + NAME_COLUMN} << "\" y=\"" << std::uint64_t{y}
        << "\">file</text></g>\n<g id=\"images\" font-size=\"11\">\n";
    const unsigned bottom = GRID_TOP + GRID_HEIGHT;
    // One row is held back for the closing "more" line: y is 146 and bottom 892 here, so 746 / 14
    // gives 53, less 1 leaves 52 files.
    const unsigned room = (bottom - y) / ROW_HEIGHT - 1;
    for (unsigned i = 0; i < count && i < room; ++i) {
        const image_entry& image = images[i];
        y += ROW_HEIGHT;
        out << "<g><title>";
        out.escaped(image.name) << ": ";
        out.hex(image.low) << "-";
        // high is one past the end, so the tooltip shows the last byte that belongs to the file.
        out.hex(image.high - 1) << "</title><text x=\"" << std::uint64_t{IMAGES_LEFT} << "\" y=\""
                                << std::uint64_t{y}
                                << "\" font-family=\"DejaVu Sans Mono, Consolas, monospace\">";
        out.hex(image.low) << "</text><text x=\"" << std::uint64_t{IMAGES_LEFT + SIZE_COLUMN} << "\" y=\""
                           << std::uint64_t{y} << "\">";
        out.size(image.bytes) << "</text><text class=\"image-name\" x=\""
                              << std::uint64_t{IMAGES_LEFT + NAME_COLUMN} << "\" y=\"" << std::uint64_t{y}
                              << "\">";
        out.escaped(base_name(image.name)) << "</text></g>\n";
    }
    if (count > room) {
        y += ROW_HEIGHT;
        out << "<text x=\"" << std::uint64_t{IMAGES_LEFT} << "\" y=\"" << std::uint64_t{y}
            << "\" fill=\"#555\">and " << std::uint64_t{count - room} << " more, named in the cells</text>\n";
    }
    out << "</g>\n";
}

}  // namespace vellum::map
