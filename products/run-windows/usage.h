#pragma once

namespace vellum_run {

// The usage text: on standard output for --help, on standard error when no
// program is named.
const wchar_t* usage_text();

}  // namespace vellum_run
