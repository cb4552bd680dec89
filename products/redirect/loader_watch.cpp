#include "products/redirect/loader_watch.h"

#include <windows.h>

#include "products/redirect/runtime_discovery.h"

namespace vellum::redirect {

namespace {

constexpr ULONG MODULE_LOADED = 1;

struct counted_string {
    USHORT length;  // in bytes
    USHORT capacity;
    const wchar_t* text;
};

struct module_notice {
    ULONG flags;
    const counted_string* full_name;
    const counted_string* base_name;
    void* base;
    ULONG image_size;
};

using notice_callback = void(CALLBACK*)(ULONG reason, const module_notice* notice, void* context);
using register_function = LONG(NTAPI*)(ULONG flags, notice_callback callback, void* context, void** cookie);

void CALLBACK on_module_notice(ULONG reason, const module_notice* notice, void* /*context*/) {
    if (reason != MODULE_LOADED || notice->base_name == nullptr) {
        return;
    }
    const known_runtime* runtime =
        find_known_runtime(notice->base_name->text, notice->base_name->length / sizeof(wchar_t));
    if (runtime != nullptr) {
        runtime_found(*runtime, static_cast<HMODULE>(notice->base));
    }
}

void* cookie;

}  // namespace

bool watch_loaded_modules() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return false;
    }
    const auto register_notice = reinterpret_cast<register_function>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
    return register_notice != nullptr && register_notice(0, on_module_notice, nullptr, &cookie) == 0;
}

}  // namespace vellum::redirect
