#include "products/run-linux/usage.h"

namespace vellum_run {

const char* usage_text() {
    return "usage: vellum-run PROGRAM [ARGUMENTS...]\n"
           "Runs a 32-bit (i386) PROGRAM with VellumNew's heap as its malloc: LD_PRELOAD names\n"
           "libVellumNew-malloc.so.1 from this launcher's installation (../lib/i386-linux-gnu or\n"
           "../lib beside its bin folder) before any LD_PRELOAD already set. PROGRAM is found as a\n"
           "shell finds it (PATH unless it holds a slash); ARGUMENTS reach it exactly; the launcher\n"
           "becomes the program, so its exit status is the program's own (a shell shows a death by\n"
           "signal N as 128+N). A script runs when its interpreter is a 32-bit program (through\n"
           "\"#!/usr/bin/env NAME\", when NAME is).\n"
           "Exit codes of its own: 121 a script whose interpreter cannot load the library,\n"
           "122 no program named, 123 the program could not be started, 125 the library is\n"
           "missing or unusable, 126 PROGRAM is not a 32-bit dynamically linked program or cannot\n"
           "be run, 127 PROGRAM not found.\n";
}

}  // namespace vellum_run
