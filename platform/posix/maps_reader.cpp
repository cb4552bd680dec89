#include "platform/posix/maps_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vellum::platform {
namespace {

// The kernel formats only as many lines as a read asks for, at a cost per
// line, so the list is read in growing pieces: a query about low addresses
// (where the break lives) stops after the first few lines.
constexpr std::size_t MAPS_BUFFER_SIZE = 65536;
constexpr std::size_t FIRST_READ_SIZE = 512;
char maps_buffer[MAPS_BUFFER_SIZE];

std::uint64_t parse_hex(const char*& p, const char* end) {
    std::uint64_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        std::uint64_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

// A line begins "start-end "; the rest is not needed.
mapping_span parse_line(const char* line, const char* end) {
    mapping_span span{};
    span.start = parse_hex(line, end);
    if (line < end && *line == '-') {
        ++line;
    }
    span.end = parse_hex(line, end);
    return span;
}

}  // namespace

bool scan_mappings(mapping_visitor visit, void* context) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t kept = 0;
    bool ok = true;
    bool more = true;
    std::size_t piece = FIRST_READ_SIZE;
    while (more) {
        const std::size_t room = MAPS_BUFFER_SIZE - kept;
        const ssize_t n = read(fd, maps_buffer + kept, piece < room ? piece : room);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        const char* p = maps_buffer;
        const char* end = maps_buffer + kept + static_cast<std::size_t>(n);
        while (more) {
            const auto* newline =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (newline == nullptr) {
                break;
            }
            more = visit(context, parse_line(p, newline));
            p = newline + 1;
        }
        kept = static_cast<std::size_t>(end - p);
        std::memmove(maps_buffer, p, kept);
        piece = piece < MAPS_BUFFER_SIZE / 2 ? piece * 2 : MAPS_BUFFER_SIZE;
    }
    close(fd);
    return ok;
}

}  // namespace vellum::platform
