#include "products/redirect/refusal_hook.h"

#include <windows.h>

#include "heap/heap_state.h"
#include "products/redirect/map_output.h"
#include "products/redirect/own_blocks.h"
#include "products/redirect/report_destination.h"
#include "products/refusal/refusal_once.h"
#include "products/refusal/refusal_report.h"

namespace vellum::redirect {

namespace {

// The heap refuses REQUEST_LIMIT bytes and more; the runtimes' own limits
// lie near it, above all the space a process can have.
constexpr std::uint64_t LARGEST_REQUEST = REQUEST_LIMIT - 1;

}  // namespace

// The report goes out for the first refusal of each verdict, the map
// (VELLUM_MAP) for the first refusal of all.
void report_refusal(std::uint64_t request) {
    // Once the heap is closed at exit its lock may be held for good.
    const bool map_wanted = map_wanted_at_refusal();
    if ((refusal::every_verdict_reported() && !map_wanted) || own_heap_closed()) {
        return;
    }
    const DWORD saved = GetLastError();
    const HANDLE out = report_handle();
    if (out != INVALID_HANDLE_VALUE || map_wanted) {
        refusal::refusal_report report;
        refusal::take_refusal_report(request, LARGEST_REQUEST, report);
        if (out != INVALID_HANDLE_VALUE && refusal::first_of_verdict(report.decided)) {
            refusal::write_refusal_report(report, statistics::report_sink{write_to_handle, out});
        }
        if (map_wanted) {
            map_at_first_refusal(report);
        }
    }
    SetLastError(saved);
}

}  // namespace vellum::redirect
