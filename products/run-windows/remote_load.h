#pragma once

#include <windows.h>

#include <string>

namespace vellum_run {

enum class RemoteLoad {
    loaded,   // LoadLibraryW returned a module handle inside the program
    refused,  // LoadLibraryW returned NULL inside the program
    failed,   // the call could not be made (the error is in *error)
};

// Loads the library into a process created suspended, before any of the
// program's own code runs: a thread of the process calls LoadLibraryW with
// the path written into its memory. Kernel32 lies at the same address in
// every process, so the launcher's LoadLibraryW is the program's.
RemoteLoad load_library_into(HANDLE process, const std::wstring& library, DWORD* error);

}  // namespace vellum_run
