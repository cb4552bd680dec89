#include "products/preload/refusal_output.h"

#include <cerrno>

#include "products/preload/map_output.h"
#include "products/preload/report_destination.h"
#include "products/preload/size_limit.h"
#include "products/refusal/refusal_once.h"
#include "products/refusal/refusal_report.h"

namespace vellum::preload {

// The report goes out for the first refusal of each verdict, the map
// (VELLUM_MAP) for the first refusal of all.
void report_refusal(std::uint64_t request) {
    const bool map_wanted = map_wanted_at_refusal();
    if (refusal::every_verdict_reported() && !map_wanted) {
        return;
    }
    const int saved = errno;
    int fd = report_descriptor();
    if (fd != NO_REPORT || map_wanted) {
        refusal::refusal_report report;
        refusal::take_refusal_report(request, LARGEST_REQUEST, report);
        if (fd != NO_REPORT && refusal::first_of_verdict(report.decided)) {
            refusal::write_refusal_report(report, statistics::report_sink{write_to_descriptor, &fd});
        }
        if (map_wanted) {
            map_at_first_refusal(report);
        }
    }
    errno = saved;
}

}  // namespace vellum::preload
