#include "products/run-windows/dll_search.h"

#include <windows.h>

#include <cstring>

namespace vellum_run {
namespace {

constexpr const char* CRT_API_SET_PREFIX = "api-ms-win-crt-";
constexpr const char* CRT_OF_API_SETS = "ucrtbase.dll";

// The system's usual known DLLs: loaded from the system folder whatever
// the program's folder holds. The list itself lives in the registry, which
// this launcher does not read (it imports only from KERNEL32 and msvcrt).
constexpr const char* KNOWN_DLLS[] = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll",  "comdlg32.dll",   "gdi32.dll",   "gdiplus.dll",
    "imagehlp.dll", "imm32.dll",    "kernel32.dll", "kernelbase.dll", "msctf.dll",   "msvcrt.dll",
    "normaliz.dll", "nsi.dll",      "ole32.dll",    "oleaut32.dll",   "psapi.dll",   "rpcrt4.dll",
    "sechost.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",    "shlwapi.dll", "user32.dll",
    "wldap32.dll",  "ws2_32.dll",   "ntdll.dll"};

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool is_known_dll(const std::string& lower_name) {
    for (const char* known : KNOWN_DLLS) {
        if (lower_name == known) {
            return true;
        }
    }
    return false;
}

std::wstring with_separator(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') {
        folder += L'\\';
    }
    return folder;
}

std::wstring system_string(UINT (*query)(wchar_t*, UINT)) {
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = query(buffer, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : with_separator(buffer);
}

UINT system_folder(wchar_t* buffer, UINT size) { return GetSystemDirectoryW(buffer, size); }
UINT windows_folder(wchar_t* buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); }

std::wstring current_folder() {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(needed, L'\0');
    const DWORD written = needed == 0 ? 0 : GetCurrentDirectoryW(needed, folder.data());
    folder.resize(written < needed ? written : 0);
    return with_separator(folder);
}

std::vector<std::wstring> path_folders() {
    std::vector<std::wstring> folders;
    const DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (needed == 0) {
        return folders;
    }
    std::wstring path(needed, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), needed));
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        std::wstring folder = path.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (!folder.empty()) {
            folders.push_back(with_separator(folder));
        }
        start = end + 1;
    }
    return folders;
}

std::wstring widened(const std::string& name) {
    // Module names in import tables are ASCII.
    return std::wstring(name.begin(), name.end());
}

std::string lower_case(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Module names are ASCII; a file whose name is not cannot be one.
void note_file_name(std::set<std::string>& names, const wchar_t* file_name) {
    std::string narrow;
    for (const wchar_t* c = file_name; *c != L'\0'; ++c) {
        if (*c >= 0x80) {
            return;
        }
        narrow += static_cast<char>(*c);
    }
    names.insert(lower_case(narrow));
}

}  // namespace

std::string lower_case_name(const std::string& name) {
    std::string lower = lower_case(name);
    if (lower.find('.') == std::string::npos) {
        lower += ".dll";
    }
    return lower;
}

std::string loader_name(const std::string& name) {
    const std::string lower = lower_case_name(name);
    return starts_with(lower, CRT_API_SET_PREFIX) ? CRT_OF_API_SETS : lower;
}

bool is_system_api_set(const std::string& lower_name) {
    return starts_with(lower_name, "api-ms-win-") || starts_with(lower_name, "ext-ms-");
}

DllSearch::DllSearch(const std::wstring& app_folder)
    : app_folder_{with_separator(app_folder), false, false, {}},
      system_folder_{system_string(system_folder), true, false, {}} {
    later_folders_.push_back({system_string(windows_folder), false, false, {}});
    later_folders_.push_back({current_folder(), false, false, {}});
    for (std::wstring& folder : path_folders()) {
        later_folders_.push_back({std::move(folder), false, false, {}});
    }
}

bool DllSearch::holds(Folder& folder, const std::string& name) {
    if (folder.path.empty()) {
        return false;
    }
    if (folder.asked_by_name) {
        const DWORD attributes = GetFileAttributesW((folder.path + widened(name)).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    if (!folder.listed) {
        folder.listed = true;
        WIN32_FIND_DATAW entry{};
        HANDLE search = FindFirstFileW((folder.path + L"*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    note_file_name(folder.names, entry.cFileName);
                }
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
    }
    return folder.names.count(name) != 0;
}

FoundDll DllSearch::found_in(Folder& folder, const std::string& name, bool system) {
    return holds(folder, name) ? FoundDll{folder.path + widened(name), system} : FoundDll{{}, false};
}

FoundDll DllSearch::find(const std::string& name) {
    const std::string lower = loader_name(name);
    if (is_known_dll(lower)) {
        return found_in(system_folder_, lower, true);
    }
    if (FoundDll found = found_in(app_folder_, lower, false); !found.path.empty()) {
        return found;
    }
    if (FoundDll found = found_in(system_folder_, lower, true); !found.path.empty()) {
        return found;
    }
    for (size_t i = 0; i < later_folders_.size(); ++i) {
        // The first of them is the Windows folder, the system's too.
        if (FoundDll found = found_in(later_folders_[i], lower, i == 0); !found.path.empty()) {
            return found;
        }
    }
    return {{}, false};
}

}  // namespace vellum_run
