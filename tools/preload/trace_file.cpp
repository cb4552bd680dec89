#include "tools/preload/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vellum::preload::trace {

namespace {

constexpr std::size_t PATH_LIMIT = 4096;
constexpr int FILE_MODE = 0644;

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

// Copies path into out with every "%p" replaced by the process id. False when
// the result does not fit.
bool expand_path(const char* path, char* out, std::size_t room) {
    const char* limit = out + room - 1;
    while (*path != '\0' && out < limit) {
        if (path[0] == '%' && path[1] == 'p') {
            out = put_decimal(out, limit, static_cast<unsigned long>(getpid()));
            path += 2;
        } else {
            *out++ = *path++;
        }
    }
    *out = '\0';
    return *path == '\0' && out < limit;
}

}  // namespace

int open_trace_file(const char* path) {
    static char expanded[PATH_LIMIT];
    if (!expand_path(path, expanded, sizeof expanded)) {
        return -1;
    }
    return open(expanded, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
}

bool write_fully(int fd, const void* data, std::size_t n) {
    const auto* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t written = write(fd, bytes, n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

void close_trace_file(int fd) { close(fd); }

}  // namespace vellum::preload::trace
