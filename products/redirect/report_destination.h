// Where VELLUM_REPORT sends the redirect's reports, the one at exit and those
// at a refusal: unset (or 0) nowhere, 1 standard error, any other value a
// file ("%p" the process id). The file is created, emptied, on the first
// report and stays open, so that each report adds to the ones before it.
// Only KERNEL32, through buffers of its own: the process's heaps may be the
// ones that just refused.
#pragma once

#include <windows.h>

#include <cstddef>

namespace vellum::redirect {

// The handle to write a report to, or INVALID_HANDLE_VALUE when none is asked
// for or the file cannot be created (said once on standard error).
HANDLE report_handle();

// A report sink's write over a handle: context is the handle.
void write_to_handle(void* context, const char* text, std::size_t n);

}  // namespace vellum::redirect
