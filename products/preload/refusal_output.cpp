#include "products/preload/refusal_output.h"

#include <cerrno>

#include "products/preload/report_destination.h"
#include "products/preload/size_limit.h"
#include "products/refusal/refusal_once.h"
#include "products/refusal/refusal_report.h"

namespace vellum::preload {

void report_refusal(std::uint64_t request) {
    if (refusal::every_verdict_reported()) {
        return;
    }
    const int saved = errno;
    int fd = report_descriptor();
    if (fd != NO_REPORT) {
        refusal::refusal_report report;
        refusal::take_refusal_report(request, LARGEST_REQUEST, report);
        if (refusal::first_of_verdict(report.decided)) {
            refusal::write_refusal_report(report, statistics::report_sink{write_to_descriptor, &fd});
        }
    }
    errno = saved;
}

}  // namespace vellum::preload
