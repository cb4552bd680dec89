// Start and end of the process: fork handlers and an optional trace at load,
// the trace flushed, the optional report, map and heap walk at exit.
#include <cstdlib>

#include "products/blocks/exit_check.h"
#include "products/preload/exit_report_output.h"
#include "products/preload/fork_guard.h"
#include "products/preload/map_output.h"
#include "products/trace/trace_recorder.h"

namespace vellum::preload {

namespace {

// Environment variables read at load and exit.
constexpr const char* TRACE_VARIABLE = "VELLUM_TRACE";
constexpr const char* CHECK_VARIABLE = "VELLUM_CHECK_AT_EXIT";

// The allocator needs no set-up: calls made before this runs (from the
// loader or other libraries' start-up) already work, since the heap lock is
// valid at zero and the heap initialises itself.
[[gnu::constructor(101)]] void start_preload() {
    register_fork_handlers();
    const char* trace_path = std::getenv(TRACE_VARIABLE);
    if (trace_path != nullptr && trace_path[0] != '\0') {
        trace::start(trace_path);
    }
}

// Runs after this library's other destructors, so late releases still work.
[[gnu::destructor(101)]] void finish_preload() {
    trace::stop();
    report_at_exit_if_asked();
    map_at_exit_if_asked();
    const char* check = std::getenv(CHECK_VARIABLE);
    if (check != nullptr && check[0] == '1') {
        check_heap_at_exit();
    }
}

}  // namespace

}  // namespace vellum::preload
