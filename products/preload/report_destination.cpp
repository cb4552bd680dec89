/*
 * Chooses the descriptor for reports from the environment and writes text to it. report_descriptor
 * reads the variable on each call and keeps one open file per process id behind a small spin lock;
 * write_to_descriptor is the sink that callers pair with the descriptor they got.
 */
#include "products/preload/report_destination.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "products/blocks/process_output.h"
#include "products/trace/trace_path.h"

namespace vellum::preload {

namespace {

constexpr const char* REPORT_VARIABLE = "VELLUM_REPORT";
constexpr mode_t REPORT_FILE_MODE = 0644;
constexpr std::size_t PATH_LIMIT = 4096;

// The file opened for this process (a forked child opens its own), taken
// by one thread at a time: two refusals at once must not open it twice.
bool opening;
int opened_fd = NO_REPORT;
pid_t opened_for;
pid_t failed_for;

void say(const char* text) { write_standard_error(text, std::strlen(text)); }

int open_report_file(const char* target, pid_t pid) {
    char path[PATH_LIMIT];
    const bool fits = trace::expand_trace_path(target, static_cast<unsigned long>(pid), path, sizeof path);
    const int fd =
        fits ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, REPORT_FILE_MODE) : -1;
    // A failed open is tried again at the next report, since opened_fd stays NO_REPORT; failed_for
    // limits the message to one per process.
    if (fd < 0 && failed_for != pid) {
        failed_for = pid;
        say("VellumNew: cannot write the report to ");
        say(target);
        say("\n");
    }
    return fd < 0 ? NO_REPORT : fd;
}

}  // namespace

int report_descriptor() {
    const char* target = std::getenv(REPORT_VARIABLE);
    if (target == nullptr || target[0] == '\0' || std::strcmp(target, "0") == 0) {
        return NO_REPORT;
    }
    if (std::strcmp(target, "1") == 0) {
        return STDERR_FILENO;
    }
    // The acquire here pairs with the release store below, so a thread that gets in sees the
    // opened_fd and opened_for left by the one before.
    while (__atomic_exchange_n(&opening, true, __ATOMIC_ACQUIRE)) {
        sched_yield();
    }
    const pid_t pid = getpid();
    if (opened_fd == NO_REPORT || opened_for != pid) {
        if (opened_fd != NO_REPORT) {
            close(opened_fd);  // the parent's, inherited across fork
        }
        opened_fd = open_report_file(target, pid);
        opened_for = pid;
    }
    const int fd = opened_fd;
    __atomic_store_n(&opening, false, __ATOMIC_RELEASE);
    return fd;
}

void write_to_descriptor(void* context, const char* text, std::size_t n) {
    const int fd = *static_cast<int*>(context);
    while (n > 0) {
        // write may take only part: 60 of 100 bytes leaves 40 for the next turn. An error or a
        // zero result drops the rest, and the caller is not told.
        const ssize_t written = write(fd, text, n);
        if (written <= 0) {
            return;
        }
        text += written;
        n -= static_cast<std::size_t>(written);
    }
}

}  // namespace vellum::preload
