// VELLUM_REPORT at the redirect's exit: unset (or 0) says nothing, 1 writes
// the report to standard error, any other value is a file to write it to.
#pragma once

namespace vellum::redirect {

void report_at_exit_if_asked();

}  // namespace vellum::redirect
