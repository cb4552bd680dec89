#include "products/redirect/caller_runtime.h"

#include <windows.h>

#include <cstring>

#include "products/redirect/runtime_findings.h"
#include "products/redirect/runtime_table.h"

namespace vellum::redirect {

namespace {

constexpr int UNIVERSAL_RUNTIME = UCRTBASE;

template <typename T>
const T* at_offset(HMODULE module, DWORD offset) {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(module) + offset);
}

// The runtime an imported DLL's name stands for, or null when it is none.
const char* runtime_behind(const char* imported) {
    const auto length = static_cast<unsigned>(std::strlen(imported));
    if (is_universal_runtime_set(imported, length)) {
        return runtime_module_name(static_cast<runtime_id>(UNIVERSAL_RUNTIME));
    }
    const known_runtime* runtime = find_known_runtime(imported, length);
    return runtime == nullptr ? nullptr : runtime->module_name;
}

}  // namespace

bool module_on_diverted_runtime(const void* address) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module) == 0) {
        return false;
    }
    // A loaded module's headers were checked by the loader.
    const auto* dos = at_offset<IMAGE_DOS_HEADER>(module, 0);
    const auto* nt = at_offset<IMAGE_NT_HEADERS32>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return false;
    }
    int runtimes = 0;
    for (const auto* d = at_offset<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); d->Name != 0;
         ++d) {
        const char* runtime = runtime_behind(at_offset<char>(module, d->Name));
        if (runtime == nullptr) {
            continue;
        }
        if (!runtime_found_diverted(runtime)) {
            return false;
        }
        ++runtimes;
    }
    return runtimes > 0;
}

}  // namespace vellum::redirect
