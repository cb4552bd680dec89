// The preload library's side of the address-space map: the file, and the
// heap's ranges from the POSIX layer's extents.
#include "products/preload/map_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/extent_table.h"
#include "products/blocks/process_output.h"
#include "products/map/first_refusal_map.h"
#include "products/map/map_drawing.h"
#include "products/preload/report_destination.h"
#include "products/trace/trace_path.h"

extern "C" char* program_invocation_short_name;

namespace vellum::preload {

namespace {

constexpr const char* MAP_VARIABLE = "VELLUM_MAP";
constexpr mode_t MAP_FILE_MODE = 0644;
constexpr std::size_t PATH_LIMIT = 4096;
constexpr unsigned TITLE_ROOM = 256;

// visit_extents hands its callback a single context pointer, so the map's visitor and that
// visitor's own context travel together in this pair.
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
    // The pair lives on this stack frame, so the walk must be over before heap_ranges returns.
    range_forwarder f{visit, context};
    platform::visit_extents(forward_extent, &f);
}

void say(const char* text) { write_standard_error(text, std::strlen(text)); }

bool map_asked() {
    const char* target = std::getenv(MAP_VARIABLE);
    return target != nullptr && target[0] != '\0';
}

// Also passed as the callback of draw_at_first_refusal, so it checks the variable itself instead
// of relying on its caller. verdict_text is null for the map at exit.
void draw_if_asked(const char* moment, const char* verdict_text) {
    if (!map_asked()) {
        return;
    }
    const char* target = std::getenv(MAP_VARIABLE);
    char path[PATH_LIMIT];
    const auto pid = static_cast<unsigned long>(getpid());
    // A path that does not fit in the buffer is treated like a failed open: fd becomes -1 and the
    // same message names the target as given, before expansion.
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
    // The sink holds a pointer to fd, not its value, so fd must stay in scope and open until the
    // drawing is done.
    map::draw_map(request, map::map_sink{write_to_descriptor, &fd});
    close(fd);
}

}  // namespace

void map_at_exit_if_asked() {
    // Opening the file truncates it, so drawing again to the same path would wipe out the
    // refusal's map and its verdict.
    if (!map::refusal_map_taken()) {
        draw_if_asked("at exit", nullptr);
    }
}

bool map_wanted_at_refusal() { return !map::refusal_map_taken() && map_asked(); }

void map_at_first_refusal(const refusal::refusal_report& report) {
    map::draw_at_first_refusal(report, draw_if_asked);
}

}  // namespace vellum::preload
