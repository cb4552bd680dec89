// A number's decimal digits, most significant first, handed one at a time
// to a caller's put(char): the one digit writer the reports, the map and
// the trace file's name share. Calls nothing and allocates nothing.
#pragma once

#include <cstdint>

namespace vellum::text {

inline constexpr int DECIMAL_DIGITS_64 = 20;
inline constexpr unsigned DECIMAL_BASE = 10;

template <typename Put>
void put_decimal(std::uint64_t value, Put&& put) {
    char digits[DECIMAL_DIGITS_64];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % DECIMAL_BASE);
        value /= DECIMAL_BASE;
    } while (value != 0);
    while (n > 0) {
        put(digits[--n]);
    }
}

}  // namespace vellum::text
