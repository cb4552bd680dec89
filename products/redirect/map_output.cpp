// The redirect's side of the address-space map: the file, the program's
// name, and the heap's ranges from the ownership map. Only KERNEL32: the
// runtimes may already be detached at exit.
#include "products/redirect/map_output.h"

#include <windows.h>

#include <cstring>

#include "entry/heap_lock.h"
#include "products/blocks/process_output.h"
#include "products/map/first_refusal_map.h"
#include "products/map/map_drawing.h"
#include "products/map/map_survey.h"
#include "products/redirect/ownership_map.h"
#include "products/space/space_survey.h"
#include "products/trace/trace_path.h"

namespace vellum::redirect {

namespace {

constexpr const char* MAP_VARIABLE = "VELLUM_MAP";
constexpr DWORD VALUE_LIMIT = MAX_PATH * 4;
constexpr unsigned TITLE_ROOM = 512;

constexpr unsigned WIDE_NAME_LIMIT = 1024;
constexpr unsigned UTF8_NAME_LIMIT = WIDE_NAME_LIMIT * 3;

wchar_t wide_program[WIDE_NAME_LIMIT];
char program[UTF8_NAME_LIMIT];

// The program's file name past its directory, in UTF-8.
const char* program_name() {
    const DWORD length = GetModuleFileNameW(nullptr, wide_program, WIDE_NAME_LIMIT);
    const int bytes = length == 0 || length >= WIDE_NAME_LIMIT
                          ? 0
                          : WideCharToMultiByte(CP_UTF8, 0, wide_program, static_cast<int>(length), program,
                                                sizeof program - 1, nullptr, nullptr);
    program[bytes > 0 ? bytes : 0] = '\0';
    const char* name = program;
    for (const char* c = program; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') {
            name = c + 1;
        }
    }
    return name;
}

void heap_ranges(map::heap_range_visitor visit, void* context) { visit_owned_ranges(visit, context); }

void write_to_handle(void* context, const char* text, std::size_t n) {
    DWORD written = 0;
    WriteFile(static_cast<HANDLE>(context), text, static_cast<DWORD>(n), &written, nullptr);
}

void say(const char* text) { preload::write_standard_error(text, std::strlen(text)); }

bool map_asked() { return GetEnvironmentVariableA(MAP_VARIABLE, nullptr, 0) > 1; }

void draw_if_asked(const char* moment, const char* verdict_text) {
    char target[VALUE_LIMIT] = {};
    const DWORD length = GetEnvironmentVariableA(MAP_VARIABLE, target, sizeof target);
    if (length == 0 || length >= sizeof target) {
        return;
    }
    char path[VALUE_LIMIT];
    const DWORD pid = GetCurrentProcessId();
    const bool fits = preload::trace::expand_trace_path(target, pid, path, sizeof path);
    HANDLE out = fits ? CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)
                      : INVALID_HANDLE_VALUE;
    if (out == INVALID_HANDLE_VALUE) {
        say("VellumNew: cannot write the map to ");
        say(target);
        say("\n");
        return;
    }
    char title[TITLE_ROOM];
    map::compose_title(title, sizeof title, pid, program_name(), moment);
    map::map_request request{};
    request.heap_ranges = heap_ranges;
    request.title = title;
    request.verdict = verdict_text;
    map::draw_map(request, map::map_sink{write_to_handle, out});
    CloseHandle(out);
}

}  // namespace

void map_at_exit_if_asked() {
    if (map::refusal_map_taken() || !map_asked()) {
        return;
    }
    // A thread that the exit ended inside a heap call holds the lock for
    // good, and the heap may be half changed.
    if (platform::lock_is_held(heap_lock)) {
        say("VellumNew: map skipped: the heap lock is held at exit\n");
        return;
    }
    draw_if_asked("at exit", nullptr);
}

bool map_wanted_at_refusal() { return !map::refusal_map_taken() && map_asked(); }

void map_at_first_refusal(const refusal::refusal_report& report) {
    map::draw_at_first_refusal(report, draw_if_asked);
}

}  // namespace vellum::redirect
