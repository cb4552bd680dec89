// The preload library's side of the address-space map: the file, and the
// heap's ranges from the POSIX layer's extents.
#include "products/preload/map_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/extent_table.h"
#include "products/blocks/process_output.h"
#include "products/map/map_drawing.h"
#include "products/trace/trace_path.h"

extern "C" char* program_invocation_short_name;

namespace vellum::preload {

namespace {

constexpr const char* MAP_VARIABLE = "VELLUM_MAP";
constexpr mode_t MAP_FILE_MODE = 0644;
constexpr std::size_t PATH_LIMIT = 4096;
constexpr unsigned VERDICT_ROOM = 512;
constexpr unsigned TITLE_ROOM = 256;

bool refusal_drawn;
// The refusal's sentence, kept off the stack.
char verdict[VERDICT_ROOM];

struct range_forwarder {
    map::heap_range_visitor visit;
    void* context;
};

void forward_extent(void* context, platform::address base, std::uint32_t size) {
    const auto& f = *static_cast<range_forwarder*>(context);
    f.visit(f.context, base, size);
}

// Every reservation and mapping the POSIX layer made for the heap.
void heap_ranges(map::heap_range_visitor visit, void* context) {
    range_forwarder f{visit, context};
    platform::visit_extents(forward_extent, &f);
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

bool map_asked() {
    const char* target = std::getenv(MAP_VARIABLE);
    return target != nullptr && target[0] != '\0';
}

void draw_if_asked(const char* moment, const char* verdict_text) {
    if (!map_asked()) {
        return;
    }
    const char* target = std::getenv(MAP_VARIABLE);
    char path[PATH_LIMIT];
    const auto pid = static_cast<unsigned long>(getpid());
    const bool fits = trace::expand_trace_path(target, pid, path, sizeof path);
    int fd = fits ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, MAP_FILE_MODE) : -1;
    if (fd < 0) {
        say("VellumNew: cannot write the map to ");
        say(target);
        say("\n");
        return;
    }
    char title[TITLE_ROOM];
    map::compose_title(title, sizeof title, pid, program_invocation_short_name, moment);
    map::map_request request{};
    request.heap_ranges = heap_ranges;
    request.title = title;
    request.verdict = verdict_text;
    map::draw_map(request, map::map_sink{write_to_descriptor, &fd});
    close(fd);
}

}  // namespace

void map_at_exit_if_asked() {
    if (!__atomic_load_n(&refusal_drawn, __ATOMIC_ACQUIRE)) {
        draw_if_asked("at exit", nullptr);
    }
}

bool map_wanted_at_refusal() { return !__atomic_load_n(&refusal_drawn, __ATOMIC_ACQUIRE) && map_asked(); }

void map_at_first_refusal(const refusal::refusal_report& report) {
    if (!__atomic_exchange_n(&refusal_drawn, true, __ATOMIC_ACQ_REL)) {
        map::compose_verdict(report, verdict, sizeof verdict);
        draw_if_asked("at the first refused request", verdict);
    }
}

}  // namespace vellum::preload
