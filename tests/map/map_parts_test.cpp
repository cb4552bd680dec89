// The map's text formats and its arithmetic, case by case.
#include <gtest/gtest.h>

#include <string>

#include "products/map/map_tally.h"
#include "products/map/svg_text.h"

namespace {

using vellum::map::space_kind;

void append(void* context, const char* text, std::size_t n) {
    static_cast<std::string*>(context)->append(text, n);
}

template <typename Write>
std::string written(Write write) {
    std::string text;
    const vellum::map::map_sink sink{append, &text};
    {
        vellum::map::svg_text out(sink);
        write(out);
    }
    return text;
}

struct escape_case {
    const char* from;
    const char* to;
};

TEST(svg_text, escapes_markup_control_characters_and_broken_utf8) {
    const escape_case cases[] = {
        {"plain.dll", "plain.dll"},
        {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
        {"tab\there\nline", "tab?here?line"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                                      // two-byte UTF-8 kept
        {"\xe2\x82\xac-\xf0\x9f\x98\x80", "\xe2\x82\xac-\xf0\x9f\x98\x80"},  // three and four bytes
        {"bad\xc3(", "bad?("},     // a lead byte without its continuation
        {"\x80lone", "?lone"},     // a continuation byte alone
        {"cut\xe2\x82", "cut??"},  // a sequence cut short by the end
        {"\x7f", "?"},
    };
    for (const escape_case& c : cases) {
        EXPECT_EQ(written([&](vellum::map::svg_text& out) { out.escaped(c.from); }), c.to) << c.from;
    }
}

TEST(svg_text, writes_sizes_in_words) {
    const struct {
        std::uint64_t bytes;
        const char* words;
    } cases[] = {
        {0, "0 bytes"},           {1, "1 byte"},
        {1023, "1023 bytes"},     {1024, "1 KiB"},
        {1536, "2 KiB"},          {1048575, "1024 KiB"},
        {1048576, "1.0 MiB"},     {12 * 1048576 + 524288, "12.5 MiB"},
        {1073741824, "1.00 GiB"}, {std::uint64_t{1} << 32, "4.00 GiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written([&](vellum::map::svg_text& out) { out.size(c.bytes); }), c.words) << c.bytes;
    }
    EXPECT_EQ(written([](vellum::map::svg_text& out) { out.hex(0xABCDEF); }), "0x00ABCDEF");
}

// A text longer than the buffer reaches the sink whole and in order.
TEST(svg_text, passes_long_text_on_in_pieces) {
    std::string expected;
    const std::string text = written([&](vellum::map::svg_text& out) {
        for (int i = 0; i < 5000; ++i) {
            out << static_cast<std::uint64_t>(i) << ",";
            expected += std::to_string(i) + ",";
        }
    });
    EXPECT_EQ(text, expected);
}

vellum::map::cell_tally tally;
vellum::map::heap_cells heap;

std::uint32_t bytes_of(unsigned cell, space_kind kind) { return tally.bytes[cell][static_cast<int>(kind)]; }

TEST(map_tally, heap_bytes_take_over_others_memory_then_free_space) {
    const vellum::map::space_region space[] = {
        {0x100000, 0x40000, space_kind::other_committed, nullptr},
        {0x140000, 0x40000, space_kind::other_reserved, nullptr},
    };
    heap = {};
    vellum::map::add_to_cells(heap.breaks, 0x100000, 0xC0000);   // a quarter more than the survey saw
    vellum::map::add_to_cells(heap.in_use, 0x100000, 0x200000);  // more than the break holds there
    vellum::map::space_map_input input{};
    input.space = space;
    input.space_count = 2;
    input.heap = &heap;
    input.reachable_end = vellum::map::SPACE_END;
    vellum::map::tally_cells(input, tally);
    EXPECT_EQ(bytes_of(1, space_kind::other_committed), 0u);
    EXPECT_EQ(bytes_of(1, space_kind::other_reserved), 0u);
    EXPECT_EQ(bytes_of(1, space_kind::free_space), 0x40000u);
    EXPECT_EQ(bytes_of(1, space_kind::heap_free), 0u);
    EXPECT_EQ(bytes_of(1, space_kind::heap_in_use), 0xC0000u);
    EXPECT_EQ(tally.holder[1], space_kind::heap_in_use);
    // The next cell has no break: blocks counted there have nowhere to go.
    EXPECT_EQ(bytes_of(2, space_kind::heap_in_use), 0u);
    EXPECT_EQ(tally.holder[2], space_kind::free_space);
}

TEST(map_tally, regions_past_the_space_and_the_reachable_end_are_cut) {
    const vellum::map::space_region space[] = {
        {0xFFF80000, 0x100000, space_kind::image, "top.so"},
    };
    vellum::map::space_map_input input{};
    input.space = space;
    input.space_count = 1;
    input.reachable_end = 0x80000000;
    vellum::map::tally_cells(input, tally);
    EXPECT_EQ(bytes_of(vellum::map::CELL_COUNT - 1, space_kind::image), 0x80000u);
    EXPECT_EQ(bytes_of(vellum::map::CELL_COUNT - 1, space_kind::unreachable), 0x80000u);
    EXPECT_EQ(tally.holder[0x800], space_kind::unreachable);
    EXPECT_EQ(tally.largest_free.base, 0u);
    EXPECT_EQ(tally.largest_free.size, 0x80000000u);
    EXPECT_EQ(tally.totals[static_cast<int>(space_kind::free_space)], 0x80000000u);
}

}  // namespace
