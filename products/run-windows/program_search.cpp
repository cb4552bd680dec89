#include "products/run-windows/program_search.h"

#include <windows.h>

#include "products/run-windows/paths.h"

namespace vellum_run {
namespace {

constexpr const wchar_t* PROGRAM_EXTENSION = L".exe";

bool names_a_folder(const std::wstring& name) { return name.find_first_of(L"\\/:") != std::wstring::npos; }

bool has_extension(const std::wstring& name) {
    const size_t last_dot = name.find_last_of(L'.');
    const size_t last_separator = name.find_last_of(L"\\/:");
    return last_dot != std::wstring::npos &&
           (last_separator == std::wstring::npos || last_dot > last_separator);
}

std::wstring search_path(const std::wstring& name) {
    const DWORD needed = SearchPathW(nullptr, name.c_str(), PROGRAM_EXTENSION, 0, nullptr, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring found(needed, L'\0');
    const DWORD written =
        SearchPathW(nullptr, name.c_str(), PROGRAM_EXTENSION, needed, found.data(), nullptr);
    if (written == 0 || written >= needed) {
        return {};
    }
    found.resize(written);
    return existing_file(found);
}

}  // namespace

std::wstring find_program(const std::wstring& name) {
    if (name.empty()) {
        return {};
    }
    if (!names_a_folder(name)) {
        return search_path(name);
    }
    std::wstring found = existing_file(name);
    if (found.empty() && !has_extension(name)) {
        found = existing_file(name + PROGRAM_EXTENSION);
    }
    return found;
}

}  // namespace vellum_run
