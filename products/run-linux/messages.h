#pragma once

#include <string>

namespace vellum_run {

// "vellum-run: TEXT" as one line on standard error.
void report(const std::string& text);
// The same, with the system's description of error appended.
void report_error(const std::string& text, int error);
// TEXT as it stands on standard output or standard error.
void print(const std::string& text);
void print_error(const std::string& text);

}  // namespace vellum_run
