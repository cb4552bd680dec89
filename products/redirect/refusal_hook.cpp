#include "products/redirect/refusal_hook.h"

#include <windows.h>

#include "heap/heap_state.h"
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

void report_refusal(std::uint64_t request) {
    // Once the heap is closed at exit its lock may be held for good.
    if (refusal::every_verdict_reported() || own_heap_closed()) {
        return;
    }
    const DWORD saved = GetLastError();
    const HANDLE out = report_handle();
    if (out != INVALID_HANDLE_VALUE) {
        refusal::refusal_report report;
        refusal::take_refusal_report(request, LARGEST_REQUEST, report);
        if (refusal::first_of_verdict(report.decided)) {
            refusal::write_refusal_report(report, statistics::report_sink{write_to_handle, out});
        }
    }
    SetLastError(saved);
}

}  // namespace vellum::redirect
