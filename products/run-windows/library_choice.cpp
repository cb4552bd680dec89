#include "products/run-windows/library_choice.h"

#include <windows.h>

#include "products/run-windows/paths.h"

namespace vellum_run {
namespace {

std::wstring environment_value(const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::wstring value(needed, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(written < needed ? written : 0);
    return value;
}

}  // namespace

std::wstring chosen_library() {
    const std::wstring named = environment_value(LIBRARY_VARIABLE);
    // The program's LoadLibrary must not search: the path is made absolute
    // here, against the launcher's current folder, which the program shares.
    const std::wstring library = named.empty() ? launcher_folder() + DEFAULT_LIBRARY : named;
    const std::wstring full = full_path(library);
    return full.empty() ? library : full;
}

}  // namespace vellum_run
