#pragma once

#include <string>

namespace vellum_run {

// vellum-run.exe --explain PROGRAM: the address space PROGRAM will have,
// which C runtimes it and the DLLs it imports link, as the loader would find
// them, what the redirect would do with each, and which modules of its own
// call the system's heap past them, printed without running anything.
// Returns 0, or the exit code of a program that cannot be read as a 32-bit
// image.
int explain_program(const std::wstring& name);

}  // namespace vellum_run
