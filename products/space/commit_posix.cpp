// The commit left on Linux: RLIMIT_AS less the address space held, and under
// strict overcommit the system's CommitLimit less Committed_AS.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "products/space/commit_left.h"

namespace vellum::space {

namespace {

constexpr std::size_t SMALL_FILE_SIZE = 64;
// /proc/meminfo is about 1.5 KiB; CommitLimit and Committed_AS are in its
// first half.
constexpr std::size_t MEMINFO_SIZE = 4096;
constexpr std::uint64_t KIBIBYTE = 1024;

// The whole of a small file, terminated; its length, or -1.
ssize_t read_small_file(const char* path, char* into, std::size_t room) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::size_t used = 0;
    while (used + 1 < room) {
        const ssize_t n = read(fd, into + used, room - 1 - used);
        if (n <= 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    close(fd);
    into[used] = '\0';
    return static_cast<ssize_t>(used);
}

int overcommit_mode() {
    char text[SMALL_FILE_SIZE];
    if (read_small_file("/proc/sys/vm/overcommit_memory", text, sizeof text) <= 0 || text[0] < '0' ||
        text[0] > '9') {
        return OVERCOMMIT_UNKNOWN;
    }
    return text[0] - '0';
}

// The value in bytes of "key:   N kB" in meminfo's text, or false.
bool meminfo_value(const char* text, const char* key, std::uint64_t& out) {
    const std::size_t key_length = std::strlen(key);
    for (const char* line = text; *line != '\0';) {
        if (std::strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
            const char* p = line + key_length + 1;
            while (*p == ' ') {
                ++p;
            }
            std::uint64_t value = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                value = value * 10 + static_cast<std::uint64_t>(*p - '0');
            }
            out = value * KIBIBYTE;
            return true;
        }
        const char* newline = std::strchr(line, '\n');
        if (newline == nullptr) {
            break;
        }
        line = newline + 1;
    }
    return false;
}

void lower_left(commit_figures& f, std::uint64_t left) {
    f.left = f.known && f.left < left ? f.left : left;
    f.known = true;
}

}  // namespace

commit_figures read_commit_figures(std::uint64_t address_held) {
    commit_figures f{};
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        f.has_address_limit = true;
        f.address_limit = limit.rlim_cur;
        f.address_held = address_held;
        lower_left(f, f.address_limit > address_held ? f.address_limit - address_held : 0);
    }
    f.overcommit_mode = overcommit_mode();
    if (f.overcommit_mode == OVERCOMMIT_STRICT) {
        char text[MEMINFO_SIZE];
        if (read_small_file("/proc/meminfo", text, sizeof text) > 0 &&
            meminfo_value(text, "CommitLimit", f.commit_limit) &&
            meminfo_value(text, "Committed_AS", f.committed)) {
            f.has_system_commit = true;
            lower_left(f, f.commit_limit > f.committed ? f.commit_limit - f.committed : 0);
        }
    }
    return f;
}

}  // namespace vellum::space
