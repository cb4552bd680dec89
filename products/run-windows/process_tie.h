#pragma once

#include <windows.h>

namespace vellum_run {

// Puts the program into a job that ends it when the launcher's last handle
// to the job closes, which the system does when the launcher ends in any
// way. The program's own children may leave the job: only the program is
// tied. Returns false (with the error) when the system refuses.
bool tie_to_launcher(HANDLE process, DWORD* error);

}  // namespace vellum_run
