/*
 * Opens, writes and closes the trace's file through plain descriptors, reporting failure as -1 or
 * false.
 */
#include "products/trace/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "products/trace/trace_path.h"

namespace vellum::preload::trace {

namespace {

constexpr std::size_t PATH_LIMIT = 4096;
constexpr int FILE_MODE = 0644;

}  // namespace

int open_trace_file(const char* path) {
    // Being static, the buffer is shared by all calls, so two must not run at once.
    static char expanded[PATH_LIMIT];
    if (!expand_trace_path(path, static_cast<unsigned long>(getpid()), expanded, sizeof expanded)) {
        return -1;
    }
    return open(expanded, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
}

bool write_fully(int fd, const void* data, std::size_t n) {
    const auto* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t written = write(fd, bytes, n);
        // A signal before any byte was written is no failure; the same bytes are tried again. On
        // false, earlier bytes may already be in the file.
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
