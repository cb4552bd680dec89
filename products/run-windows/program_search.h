#pragma once

#include <string>

namespace vellum_run {

// The full path of the program named on the command line, found as
// CreateProcess finds one: a name with a folder in it is taken from there,
// a bare name is looked for in the launcher's folder, the current folder,
// the system folders and PATH; ".exe" is added to a name without an
// extension. Empty when there is no such file.
std::wstring find_program(const std::wstring& name);

}  // namespace vellum_run
