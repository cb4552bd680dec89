// The text of the map as it is written: pieces gathered in a fixed buffer
// and passed to the sink when it fills, with the few formats an SVG page
// needs (decimal and hexadecimal numbers, sizes in words, XML escapes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum::map {

struct map_sink {
    void (*write)(void* context, const char* text, std::size_t n);
    void* context;
};

inline constexpr std::size_t SVG_TEXT_BUFFER = 16384;

class svg_text {
  public:
    explicit svg_text(const map_sink& sink) : sink_(sink) {}
    svg_text(const svg_text&) = delete;
    svg_text& operator=(const svg_text&) = delete;
    ~svg_text() { flush(); }

    // Markup, written as it stands.
    svg_text& operator<<(const char* text);
    svg_text& operator<<(std::uint64_t value);
    // Text from outside (file names, the verdict): XML's special characters
    // escaped, control characters and broken UTF-8 sequences as '?'.
    svg_text& escaped(const char* text);
    // "0x" and eight hexadecimal digits.
    svg_text& hex(std::uint64_t value);
    // A size in words: "512 bytes", "64 KiB", "12.5 MiB", "1.75 GiB".
    svg_text& size(std::uint64_t bytes);
    // value / scale with the given number of decimals, rounded.
    svg_text& fixed(std::uint64_t value, std::uint64_t scale, int decimals);

    void flush();

  private:
    void put(char c) {
        if (used_ == sizeof buffer_) {
            flush();
        }
        buffer_[used_++] = c;
    }
    void put_utf8_sequence(const unsigned char*& text);

    const map_sink& sink_;
    char buffer_[SVG_TEXT_BUFFER];
    std::size_t used_ = 0;
};

}  // namespace vellum::map
