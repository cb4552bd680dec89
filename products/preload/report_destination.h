// Where VELLUM_REPORT sends the products' reports, the one at exit and those
// at a refusal: unset (or 0) nowhere, 1 standard error, any other value a
// file ("%p" the process id). The file is opened, and emptied, once per
// process, on the first report, and stays open, so that each report adds to
// the ones before it.
#pragma once

#include <cstddef>

namespace vellum::preload {

inline constexpr int NO_REPORT = -1;

// The descriptor to write a report to, or NO_REPORT when none is asked for
// or the file cannot be opened (said once on standard error). Allocates
// nothing.
int report_descriptor();

// A report sink's write over a descriptor: context points at the int.
void write_to_descriptor(void* context, const char* text, std::size_t n);

}  // namespace vellum::preload
