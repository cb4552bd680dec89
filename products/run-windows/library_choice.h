#pragma once

#include <string>

namespace vellum_run {

// The variable that names another library to load instead.
constexpr const wchar_t* LIBRARY_VARIABLE = L"VELLUM_REDIRECT_DLL";
// The library loaded when the variable is not set, from the launcher's folder.
constexpr const wchar_t* DEFAULT_LIBRARY = L"VellumNew-redirect.dll";

// The library to load into the program, as a full path: the variable's
// value when it is set, else the default library beside the launcher.
std::wstring chosen_library();

}  // namespace vellum_run
