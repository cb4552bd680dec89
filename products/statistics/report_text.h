// The text of the products' reports (at exit and at a refusal): lines
// gathered in a fixed buffer and written through a sink in one piece, so
// that other output cannot land between them. Nothing here calls the system
// or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "products/text/decimal_digits.h"

namespace vellum::statistics {

struct report_sink {
    void (*write)(void* context, const char* text, std::size_t n);
    void* context;
};

inline constexpr std::size_t REPORT_BUFFER_SIZE = 8192;

// A report that outgrows the buffer goes out in more pieces.
class report_text {
  public:
    explicit report_text(const report_sink& sink) : sink_(sink) {}
    report_text(const report_text&) = delete;
    report_text& operator=(const report_text&) = delete;
    ~report_text() { flush(); }

    report_text& operator<<(const char* text) {
        for (; *text != '\0'; ++text) {
            put(*text);
        }
        return *this;
    }

    report_text& operator<<(std::uint64_t value) {
        text::put_decimal(value, [this](char c) { put(c); });
        return *this;
    }

    // "N bytes", with the size in MiB to one decimal from 1 MiB on.
    report_text& bytes(std::uint64_t value) {
        *this << value << (value == 1 ? " byte" : " bytes");
        if (value >= MEBIBYTE) {
            const std::uint64_t tenths = (value * TENTHS + MEBIBYTE / 2) / MEBIBYTE;
            *this << " (" << tenths / TENTHS << ".";
            put(static_cast<char>('0' + tenths % TENTHS));
            *this << " MiB)";
        }
        return *this;
    }

    report_text& count(std::uint64_t value, const char* one, const char* many) {
        return *this << value << " " << (value == 1 ? one : many);
    }

    // An address as 0x and eight hexadecimal digits.
    report_text& address(std::uint64_t value) {
        *this << "0x";
        for (int shift = ADDRESS_BITS - HEX_DIGIT_BITS; shift >= 0; shift -= HEX_DIGIT_BITS) {
            put("0123456789abcdef"[(value >> shift) & HEX_DIGIT_MASK]);
        }
        return *this;
    }

  private:
    static constexpr std::uint64_t MEBIBYTE = 1u << 20;
    static constexpr std::uint64_t TENTHS = 10;
    static constexpr int ADDRESS_BITS = 32;
    static constexpr int HEX_DIGIT_BITS = 4;
    static constexpr unsigned HEX_DIGIT_MASK = 0xf;

    void put(char c) {
        if (used_ == sizeof buffer_) {
            flush();
        }
        buffer_[used_++] = c;
    }

    void flush() {
        if (used_ != 0) {
            sink_.write(sink_.context, buffer_, used_);
            used_ = 0;
        }
    }

    const report_sink& sink_;
    char buffer_[REPORT_BUFFER_SIZE];
    std::size_t used_ = 0;
};

}  // namespace vellum::statistics
