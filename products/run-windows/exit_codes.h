#pragma once

// The launcher's own failures, each with an exit code of its own. A program
// that ran returns its own exit code instead, whatever it is.
namespace vellum_run {

constexpr int EXIT_NOT_PE_FILE = 121;        // --explain: not a PE file, or one with broken headers
constexpr int EXIT_USAGE = 122;              // no program named
constexpr int EXIT_START_FAILED = 123;       // the program could not be created or controlled
constexpr int EXIT_LIBRARY_REFUSED = 124;    // LoadLibrary failed inside the program
constexpr int EXIT_LIBRARY_UNUSABLE = 125;   // the library is missing or not a 32-bit DLL
constexpr int EXIT_NOT_32BIT_PROGRAM = 126;  // not a PE file, another machine, or a DLL
constexpr int EXIT_PROGRAM_NOT_FOUND = 127;  // no such file, nor on the search path

}  // namespace vellum_run
