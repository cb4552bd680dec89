#pragma once

// The launcher's own failures, each with an exit code of its own; the codes
// that vellum-run.exe also has mean the same there. A program that ran
// returns its own exit status instead, whatever it is.
namespace vellum_run {

constexpr int EXIT_SCRIPT_UNUSABLE = 121;    // a script whose interpreter cannot load the library
constexpr int EXIT_USAGE = 122;              // no program named
constexpr int EXIT_START_FAILED = 123;       // the program could not be started
constexpr int EXIT_LIBRARY_UNUSABLE = 125;   // the library is missing or not a 32-bit library
constexpr int EXIT_NOT_32BIT_PROGRAM = 126;  // not a 32-bit dynamically linked program
constexpr int EXIT_PROGRAM_NOT_FOUND = 127;  // no such file, nor on the search path

}  // namespace vellum_run
