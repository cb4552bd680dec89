/*
 * Turns markup, outside text and numbers into bytes of the page. Each byte goes through put, which
 * empties the full buffer into the sink, so a piece may be cut anywhere, even inside a tag or a
 * UTF-8 sequence. Markup goes through operator<< unchanged; outside text must go through escaped.
 */
#include "products/map/svg_text.h"

#include "products/text/decimal_digits.h"

namespace vellum::map {

namespace {

constexpr int HEX_DIGITS_32 = 8;
constexpr std::uint64_t KIBIBYTE = 1024;
constexpr std::uint64_t MEBIBYTE = KIBIBYTE * 1024;
constexpr std::uint64_t GIBIBYTE = MEBIBYTE * 1024;
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHARACTER = 0x7F;
constexpr char UNPRINTABLE = '?';

// The number of continuation bytes a UTF-8 lead byte announces; -1 for a
// byte that cannot begin a sequence.
int continuation_bytes(unsigned char lead) {
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 3;
    }
    return -1;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

svg_text& svg_text::operator<<(const char* text) {
    for (; *text != '\0'; ++text) {
        put(*text);
    }
    return *this;
}

svg_text& svg_text::operator<<(std::uint64_t value) {
    text::put_decimal(value, [this](char c) { put(c); });
    return *this;
}

// Moves text past what it consumed: the whole sequence if complete, otherwise one byte, so that
// decoding resumes at the next. The terminating zero is no continuation byte, which stops the
// count at the end of a truncated string.
void svg_text::put_utf8_sequence(const unsigned char*& text) {
    const int more = continuation_bytes(*text);
    int valid = 0;
    while (more > 0 && valid < more && is_continuation(text[1 + valid])) {
        ++valid;
    }
    if (more < 0 || valid != more) {
        put(UNPRINTABLE);
        ++text;
        return;
    }
    for (int i = 0; i <= more; ++i) {
        put(static_cast<char>(*text++));
    }
}

svg_text& svg_text::escaped(const char* text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != '\0') {
        const unsigned char c = *at;
        // DEL comes here too and turns into '?'. The call advances at itself, hence the continue
        // past the ++at below.
        if (c >= DELETE_CHARACTER) {
            put_utf8_sequence(at);
            continue;
        }
        switch (c) {
            case '&':
                *this << "&amp;";
                break;
            case '<':
                *this << "&lt;";
                break;
            case '>':
                *this << "&gt;";
                break;
            case '"':
                *this << "&quot;";
                break;
            default:
                put(c < FIRST_PRINTABLE ? UNPRINTABLE : static_cast<char>(c));
                break;
        }
        ++at;
    }
    return *this;
}

svg_text& svg_text::hex(std::uint64_t value) {
    *this << "0x";
    // Highest digit first; bits above the low 32 are dropped.
    for (int shift = (HEX_DIGITS_32 - 1) * 4; shift >= 0; shift -= 4) {
        put("0123456789ABCDEF"[(value >> shift) & 0xF]);
    }
    return *this;
}

svg_text& svg_text::fixed(std::uint64_t value, std::uint64_t scale, int decimals) {
    std::uint64_t unit = 1;
    for (int i = 0; i < decimals; ++i) {
        unit *= 10;
    }
    // Adding half the scale rounds to nearest. scale must not be 0, and value * unit must fit in
    // 64 bits. 1.75 GiB with two decimals gives 175, written as 1, a point and 75.
    const std::uint64_t scaled = (value * unit + scale / 2) / scale;
    *this << scaled / unit;
    if (decimals > 0) {
        put('.');
        std::uint64_t rest = scaled % unit;
        // Starting at the highest decimal place keeps leading zeros: 105 with two decimals prints
        // 1.05.
        for (std::uint64_t digit = unit / 10; digit != 0; digit /= 10) {
            put(static_cast<char>('0' + rest / digit));
            rest %= digit;
        }
    }
    return *this;
}

svg_text& svg_text::size(std::uint64_t bytes) {
    // The unit is chosen before rounding, so 1048575 bytes print as "1024 KiB".
    if (bytes >= GIBIBYTE) {
        return fixed(bytes, GIBIBYTE, 2) << " GiB";
    }
    if (bytes >= MEBIBYTE) {
        return fixed(bytes, MEBIBYTE, 1) << " MiB";
    }
    if (bytes >= KIBIBYTE) {
        return fixed(bytes, KIBIBYTE, 0) << " KiB";
    }
    return *this << bytes << (bytes == 1 ? " byte" : " bytes");
}

void svg_text::flush() {
    // The sink is never called with zero bytes. The buffer is reused afterwards, so a sink must
    // finish with the text before it returns.
    if (used_ != 0) {
        sink_.write(sink_.context, buffer_, used_);
        used_ = 0;
    }
}

}  // namespace vellum::map
