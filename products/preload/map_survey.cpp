#include "products/preload/map_survey.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/posix/address_space.h"

namespace vellum::preload {

namespace {

using map::space_kind;
using map::space_region;

constexpr std::size_t READ_BUFFER_SIZE = 65536;
constexpr std::size_t NAME_POOL_SIZE = 65536;
// glibc puts one page of guard, mapped with no access, below every stack
// it makes for a thread.
constexpr std::uint64_t THREAD_GUARD_SIZE = 4096;

char read_buffer[READ_BUFFER_SIZE];
char name_pool[NAME_POOL_SIZE];

struct survey {
    space_region* regions;
    unsigned capacity;
    unsigned count;
    std::size_t pool_used;
};

const char* skip_field(const char* p, const char* end) {
    while (p < end && *p != ' ') {
        ++p;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
    return p;
}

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

// The name in the pool: the previous region's own when it is the same file
// (a library maps several ranges), else a fresh copy; null when full.
const char* keep_name(survey& s, const char* name, std::size_t length) {
    if (s.count > 0) {
        const char* last = s.regions[s.count - 1].name;
        if (last != nullptr && std::strncmp(last, name, length) == 0 && last[length] == '\0') {
            return last;
        }
    }
    if (s.pool_used + length + 1 > NAME_POOL_SIZE) {
        return nullptr;
    }
    char* copy = name_pool + s.pool_used;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    s.pool_used += length + 1;
    return copy;
}

space_kind kind_of(const char* perms, const char* name, std::size_t length) {
    if (length == 0) {
        return perms[0] == '-' && perms[1] == '-' && perms[2] == '-' ? space_kind::other_reserved
                                                                     : space_kind::other_committed;
    }
    if (length == 7 && std::strncmp(name, "[stack]", 7) == 0) {
        return space_kind::thread_stack;
    }
    if (length == 6 && std::strncmp(name, "[heap]", 6) == 0) {
        return space_kind::other_committed;
    }
    // Files (the program, its libraries, files it maps) and the kernel's
    // own images ([vdso], [vvar]).
    return space_kind::image;
}

// A thread's stack: memory that someone can write, right above a guard page.
bool is_thread_stack(const survey& s, const space_region& r, const char* perms) {
    if (s.count == 0 || r.kind != space_kind::other_committed || r.name != nullptr || perms[1] != 'w') {
        return false;
    }
    const space_region& below = s.regions[s.count - 1];
    return below.kind == space_kind::other_reserved && below.size == THREAD_GUARD_SIZE &&
           below.base + below.size == r.base;
}

void add(survey& s, space_region r) {
    if (s.count > 0) {
        space_region& last = s.regions[s.count - 1];
        const bool joins = last.base + last.size == r.base && last.kind == r.kind && last.name == r.name;
        // A full list takes whatever follows into its last region.
        if (joins || s.count == s.capacity) {
            last.size = r.base + r.size - last.base;
            return;
        }
    }
    s.regions[s.count++] = r;
}

// "start-end perms offset dev inode   name"
void read_line(survey& s, const char* p, const char* end) {
    space_region r{};
    r.base = parse_hex(p, end);
    if (p < end && *p == '-') {
        ++p;
    }
    r.size = parse_hex(p, end) - r.base;
    p = skip_field(p, end);
    const char* perms = p;
    if (end - perms < 4) {
        return;
    }
    for (int field = 0; field < 4; ++field) {
        p = skip_field(p, end);
    }
    const auto length = static_cast<std::size_t>(end - p);
    r.kind = kind_of(perms, p, length);
    r.name = length == 0 ? nullptr : keep_name(s, p, length);
    if (is_thread_stack(s, r, perms)) {
        r.kind = space_kind::thread_stack;
        r.name = "thread stack";
    }
    add(s, r);
}

}  // namespace

unsigned survey_space(space_region* out, unsigned capacity) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || capacity == 0) {
        return 0;
    }
    survey s{out, capacity, 0, 0};
    // Below the lowest address a mapping may take, nothing can be had.
    add(s, space_region{0, platform::lowest_mappable_address(), space_kind::unreachable, nullptr});
    std::size_t kept = 0;
    for (;;) {
        const ssize_t n = read(fd, read_buffer + kept, READ_BUFFER_SIZE - kept);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        const char* p = read_buffer;
        const char* end = read_buffer + kept + static_cast<std::size_t>(n);
        for (const char* newline;
             (newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) !=
             nullptr;
             p = newline + 1) {
            read_line(s, p, newline);
        }
        kept = static_cast<std::size_t>(end - p);
        std::memmove(read_buffer, p, kept);
    }
    close(fd);
    return s.count;
}

}  // namespace vellum::preload
