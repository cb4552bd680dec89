#include "products/trace/trace_path.h"

namespace vellum::preload::trace {

namespace {

// Writes the decimal digits of value at out; returns the end.
char* put_decimal(char* out, const char* limit, unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && out < limit) {
        *out++ = digits[--n];
    }
    return out;
}

}  // namespace

bool expand_trace_path(const char* path, unsigned long process_id, char* out, std::size_t room) {
    const char* limit = out + room - 1;
    while (*path != '\0' && out < limit) {
        if (path[0] == '%' && path[1] == 'p') {
            out = put_decimal(out, limit, process_id);
            path += 2;
        } else {
            *out++ = *path++;
        }
    }
    *out = '\0';
    return *path == '\0' && out < limit;
}

}  // namespace vellum::preload::trace
