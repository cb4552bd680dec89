// The preload library's side of the report at exit: where it goes and the
// figure only the system knows, the largest free stretch of address space.
#include "products/preload/exit_report_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "entry/heap_lock.h"
#include "platform/posix/maps_reader.h"
#include "products/blocks/process_output.h"
#include "products/statistics/exit_report.h"
#include "products/trace/trace_path.h"

namespace vellum::preload {

namespace {

constexpr const char* REPORT_VARIABLE = "VELLUM_REPORT";
// Below this the kernel maps nothing for a process (vm.mmap_min_addr's
// usual value), so a gap there is no room a program could use.
constexpr std::uint64_t LOWEST_MAPPABLE = 0x10000;
constexpr mode_t REPORT_FILE_MODE = 0644;
constexpr std::size_t PATH_LIMIT = 4096;

struct gap_finder {
    std::uint64_t previous_end;
    std::uint64_t largest;
};

bool see_mapping(void* context, const platform::mapping_span& mapping) {
    auto& finder = *static_cast<gap_finder*>(context);
    if (mapping.start > finder.previous_end && mapping.start - finder.previous_end > finder.largest) {
        finder.largest = mapping.start - finder.previous_end;
    }
    if (mapping.end > finder.previous_end) {
        finder.previous_end = mapping.end;
    }
    return true;
}

// The widest gap between two mappings, or below the first: above the last
// one (the stack) lies only what the kernel keeps for itself. The mapping
// list's reader is the heap's own, so it is read under the heap lock.
bool largest_free_range(std::uint64_t& out) {
    gap_finder finder{LOWEST_MAPPABLE, 0};
    platform::lock_enter(heap_lock);
    const bool read = platform::scan_mappings(see_mapping, &finder);
    platform::lock_leave(heap_lock);
    out = finder.largest;
    return read;
}

void write_to_descriptor(void* context, const char* text, std::size_t n) {
    const int fd = *static_cast<int*>(context);
    while (n > 0) {
        const ssize_t written = write(fd, text, n);
        if (written <= 0) {
            return;
        }
        text += written;
        n -= static_cast<std::size_t>(written);
    }
}

void say(const char* text) { write_standard_error(text, std::strlen(text)); }

}  // namespace

void report_at_exit_if_asked() {
    const char* target = std::getenv(REPORT_VARIABLE);
    if (target == nullptr || target[0] == '\0' || std::strcmp(target, "0") == 0) {
        return;
    }
    const bool to_standard_error = std::strcmp(target, "1") == 0;
    int fd = STDERR_FILENO;
    if (!to_standard_error) {
        // "%p" is the process id, as in the trace's file name.
        char path[PATH_LIMIT];
        const bool fits =
            trace::expand_trace_path(target, static_cast<unsigned long>(getpid()), path, sizeof path);
        fd = fits ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, REPORT_FILE_MODE) : -1;
        if (fd < 0) {
            say("VellumNew: cannot write the report to ");
            say(target);
            say("\n");
            return;
        }
    }
    statistics::exit_report report{};
    statistics::take_exit_figures(report.figures);
    report.has_free_range = sizeof(void*) == 4 && largest_free_range(report.largest_free_range);
    statistics::write_exit_report(report, statistics::report_sink{write_to_descriptor, &fd});
    if (!to_standard_error) {
        close(fd);
    }
}

}  // namespace vellum::preload
