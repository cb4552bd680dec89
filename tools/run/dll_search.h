#pragma once

#include <string>
#include <vector>

namespace vellum_run {

struct FoundDll {
    std::wstring path;  // empty when no folder of the search holds it
    bool system;        // a known DLL, or found in a system folder
};

// Finds DLLs by name as the loader does for a program in app_folder: the
// known DLLs from the system folder first, then the program's folder, the
// system folder, the Windows folder, the current folder and PATH.
class DllSearch {
  public:
    explicit DllSearch(const std::wstring& app_folder);

    FoundDll find(const std::string& name) const;

  private:
    std::wstring app_folder_;
    std::wstring system_folder_;
    std::vector<std::wstring> later_folders_;  // the Windows folder, the current folder, PATH
};

// The lower-case form of a module name, ".dll" added when it has no
// extension, as the loader looks it up.
std::string lower_case_name(const std::string& name);

// The same; API sets of the C runtime become
// ucrtbase.dll, as the system resolves them.
std::string loader_name(const std::string& name);

// Other API sets (api-ms-win-*, ext-ms-*): parts of the system, not files.
bool is_system_api_set(const std::string& lower_name);

}  // namespace vellum_run
