// The redirect DLL's entry point and its switches. At process attach it
// creates its locks and, unless VELLUM_REDIRECT=0, diverts the runtimes that
// are loaded and watches for ones loaded later; it starts a trace when
// VELLUM_TRACE names a file. Once diverted, the DLL pins itself: the
// runtimes' entries jump into it until the process ends. At process exit it
// closes the trace, writes the report VELLUM_REPORT asks for and, with
// VELLUM_CHECK_AT_EXIT=1, walks the heap; then the heap closes, so that what
// the runtimes' own detach frees and allocates never waits for its lock,
// which is never deleted.
#include <windows.h>

#include <cerrno>

#include "entry/heap_lock.h"
#include "products/blocks/exit_check.h"
#include "products/blocks/process_output.h"
#include "products/redirect/VellumNewRedirect.h"
#include "products/redirect/caller_runtime.h"
#include "products/redirect/exit_report_hook.h"
#include "products/redirect/loader_watch.h"
#include "products/redirect/map_output.h"
#include "products/redirect/own_blocks.h"
#include "products/redirect/ownership_map.h"
#include "products/redirect/runtime_census.h"
#include "products/redirect/runtime_discovery.h"
#include "products/redirect/runtime_slots.h"
#include "products/statistics/product_statistics.h"
#include "products/trace/trace_recorder.h"

namespace vellum::redirect {

namespace {

constexpr const char* SWITCH_VARIABLE = "VELLUM_REDIRECT";
constexpr const char* TRACE_VARIABLE = "VELLUM_TRACE";
constexpr const char* CHECK_VARIABLE = "VELLUM_CHECK_AT_EXIT";
constexpr DWORD VALUE_LIMIT = MAX_PATH * 4;

// The variable's value in out, or false when it is unset, empty or too long.
bool variable(const char* name, char* out, DWORD room) {
    const DWORD length = GetEnvironmentVariableA(name, out, room);
    return length != 0 && length < room;
}

bool variable_is(const char* name, char expected) {
    char value[2] = {};
    return variable(name, value, sizeof value) && value[0] == expected;
}

void pin_module(HINSTANCE module) {
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(module), &pinned);
}

void start(HINSTANCE module) {
    module_attach();
    preload::trace::create_lock();
    if (variable_is(SWITCH_VARIABLE, '0')) {
        record_loaded_runtimes_switched_off();
        return;
    }
    if (!create_original_marks()) {
        return;
    }
    static char trace_path[VALUE_LIMIT];
    if (variable(TRACE_VARIABLE, trace_path, sizeof trace_path)) {
        preload::trace::start(trace_path);
    }
    find_loaded_runtimes();
    watch_loaded_modules();
    pin_module(module);
}

// A thread that the exit ended inside a heap call leaves the lock held for
// good, and the heap perhaps half changed: the walk is skipped then.
void check_at_exit() {
    if (platform::lock_is_held(heap_lock)) {
        constexpr char SKIPPED[] = "VellumNew: heap check skipped: the heap lock is held at exit\n";
        preload::write_standard_error(SKIPPED, sizeof SKIPPED - 1);
        return;
    }
    preload::check_heap_at_exit();
}

void finish(bool process_ending) {
    preload::trace::stop();
    report_at_exit_if_asked();
    map_at_exit_if_asked();
    if (variable_is(CHECK_VARIABLE, '1')) {
        check_at_exit();
    }
    if (process_ending) {
        close_heap_at_exit();
    }
}

}  // namespace

}  // namespace vellum::redirect

// reserved is not null when the process is ending.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        vellum::redirect::start(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        vellum::redirect::finish(reserved != nullptr);
    }
    return TRUE;
}

// The caller's own runtime: the module that the call returns to.
extern "C" int vellum_redirect_active(void) {
    return vellum::redirect::module_on_diverted_runtime(__builtin_return_address(0)) ? 1 : 0;
}

namespace {

// Copies text into a field of room bytes, cut short when it is longer.
template <unsigned room>
void copy_text(char (&field)[room], const char* text) {
    unsigned i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < room; ++i) {
        field[i] = text[i];
    }
    field[i] = '\0';
}

}  // namespace

extern "C" unsigned vellum_redirect_runtimes(VellumRedirectRuntime* out, unsigned capacity) {
    constexpr unsigned MOST_LISTED = 32;
    vellum::redirect::runtime_census_entry entries[MOST_LISTED];
    const unsigned count = vellum::redirect::runtime_census(entries, MOST_LISTED);
    for (unsigned i = 0; out != nullptr && i < count && i < capacity && i < MOST_LISTED; ++i) {
        copy_text(out[i].name, entries[i].module_name);
        out[i].diverted = entries[i].diverted ? 1 : 0;
        copy_text(out[i].reason, entries[i].reason);
    }
    return count;
}

extern "C" int vellum_redirect_owns(const void* block) { return vellum::redirect::heap_owns(block) ? 1 : 0; }

// errno is the program's runtime's: msvcrt's, and ucrtbase's when it is
// diverted.
extern "C" int vellum_malloc_statistics(VellumNewStatistics* out) {
    if (!vellum::statistics::answer_statistics_request(out)) {
        errno = EINVAL;
        vellum::redirect::set_runtime_errno<vellum::redirect::UCRTBASE>(EINVAL);
        return -1;
    }
    return 0;
}
