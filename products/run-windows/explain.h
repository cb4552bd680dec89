#pragma once

#include <string>

namespace vellum_run {

// vellum-run.exe --explain PROGRAM: which C runtimes PROGRAM and the DLLs it
// imports link, as the loader would find them, and what the redirect would
// do with each, printed without running anything. Returns 0, or the exit
// code of a program that cannot be read as a 32-bit image.
int explain_program(const std::wstring& name);

}  // namespace vellum_run
