#include "products/trace/trace_path.h"

#include "products/text/decimal_digits.h"

namespace vellum::preload::trace {

bool expand_trace_path(const char* path, unsigned long process_id, char* out, std::size_t room) {
    const char* limit = out + room - 1;
    while (*path != '\0' && out < limit) {
        if (path[0] == '%' && path[1] == 'p') {
            // Digits past the limit are dropped: the name is then too long.
            text::put_decimal(process_id, [&out, limit](char c) {
                if (out < limit) {
                    *out++ = c;
                }
            });
            path += 2;
        } else {
            *out++ = *path++;
        }
    }
    *out = '\0';
    return *path == '\0' && out < limit;
}

}  // namespace vellum::preload::trace
