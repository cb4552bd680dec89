#pragma once

#include <string>

namespace vellum_run {

// The command line that the C runtime of the program splits back into
// exactly these arguments. The first is the program's name as given: the
// runtime reads it without backslash escapes, so it is only put in quotes.
std::wstring build_command_line(int count, const wchar_t* const* arguments);

// Appends one argument, quoted only when it must be (empty, or holding
// white space or a quote).
void append_quoted_argument(std::wstring& line, const std::wstring& argument);

}  // namespace vellum_run
