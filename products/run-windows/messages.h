#pragma once

#include <windows.h>

#include <string>

namespace vellum_run {

// Writes text as it stands to standard error.
void write_error(const std::wstring& text);

// Writes "vellum-run: TEXT" and a line end to standard error.
void report(const std::wstring& text);

// The same, with the system's description of error appended.
void report_error(const std::wstring& text, DWORD error);

// Writes text as it stands to standard output.
void print(const std::wstring& text);

}  // namespace vellum_run
