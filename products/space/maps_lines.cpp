#include "products/space/maps_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellum::space {

namespace {

// Room for a few dozen lines per read; a line longer than this (a path of
// thousands of characters) keeps only its start.
constexpr std::size_t LINE_BUFFER_SIZE = 8192;
constexpr int DEVICE_SHIFT = 40;

std::uint64_t parse_hex(const char*& p, const char* end) {
    std::uint64_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = value * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            break;
        }
    }
    return value;
}

std::uint64_t parse_decimal(const char*& p, const char* end) {
    std::uint64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    return value;
}

void skip(const char*& p, const char* end, char c) {
    while (p < end && *p == c) {
        ++p;
    }
}

void skip_field(const char*& p, const char* end) {
    while (p < end && *p != ' ') {
        ++p;
    }
    skip(p, end, ' ');
}

// "start-end perms offset major:minor inode   name"
maps_line parse_line(const char* p, const char* end) {
    maps_line line{};
    line.start = parse_hex(p, end);
    skip(p, end, '-');
    line.end = parse_hex(p, end);
    skip(p, end, ' ');
    line.readable = p < end && *p == 'r';
    line.writable = p + 1 < end && p[1] == 'w';
    line.executable = p + 2 < end && p[2] == 'x';
    skip_field(p, end);
    skip_field(p, end);  // offset
    const std::uint64_t major = parse_hex(p, end);
    skip(p, end, ':');
    const std::uint64_t minor = parse_hex(p, end);
    skip(p, end, ' ');
    const std::uint64_t inode = parse_decimal(p, end);
    line.file = inode == 0 ? 0 : ((major << 8 | minor) << DEVICE_SHIFT) ^ inode;
    skip(p, end, ' ');
    line.name = p;
    line.name_length = static_cast<std::size_t>(end - p);
    return line;
}

ssize_t read_some(int fd, char* into, std::size_t room) {
    for (;;) {
        const ssize_t n = read(fd, into, room);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

}  // namespace

bool read_maps_lines(maps_line_visitor visit, void* context) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[LINE_BUFFER_SIZE];
    std::size_t kept = 0;
    bool skipping_tail = false;  // the rest of a line too long for the buffer
    bool ok = true;
    for (;;) {
        const ssize_t n = read_some(fd, buffer + kept, sizeof buffer - kept);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        const char* p = buffer;
        const char* end = buffer + kept + static_cast<std::size_t>(n);
        while (const auto* newline =
                   static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            if (!skipping_tail) {
                visit(context, parse_line(p, newline));
            }
            skipping_tail = false;
            p = newline + 1;
        }
        kept = static_cast<std::size_t>(end - p);
        if (kept == sizeof buffer) {
            // No end of line in a full buffer: the start of the line is all
            // that is needed, its name cut short.
            if (!skipping_tail) {
                visit(context, parse_line(buffer, buffer + kept));
            }
            skipping_tail = true;
            kept = 0;
        } else {
            std::memmove(buffer, p, kept);
        }
    }
    close(fd);
    return ok;
}

}  // namespace vellum::space
