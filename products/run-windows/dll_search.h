#pragma once

#include <set>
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

    FoundDll find(const std::string& name);

  private:
    // A folder's file names, lower case, listed once when first needed: a
    // look-up that misses costs about as much as listing a small folder.
    // The system folder is large and holds most of what is looked for, so
    // its names are asked for one by one instead.
    struct Folder {
        std::wstring path;
        bool asked_by_name;
        bool listed;
        std::set<std::string> names;
    };

    bool holds(Folder& folder, const std::string& name);
    FoundDll found_in(Folder& folder, const std::string& name, bool system);

    Folder app_folder_;
    Folder system_folder_;
    std::vector<Folder> later_folders_;  // the Windows folder, the current folder, PATH
};

// The lower-case form of a module name, ".dll" added when it has no
// extension, as the loader looks it up.
std::string lower_case_name(const std::string& name);

// The same; API sets of the C runtime become ucrtbase.dll, as the system
// resolves them.
std::string loader_name(const std::string& name);

// Other API sets (api-ms-win-*, ext-ms-*): parts of the system, not files.
bool is_system_api_set(const std::string& lower_name);

}  // namespace vellum_run
