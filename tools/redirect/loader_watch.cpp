#include "tools/redirect/loader_watch.h"

#include <windows.h>

#include "tools/redirect/runtime_diversion.h"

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

wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// name (a counted string) equals expected, a lower-case name, in any case.
bool same_name(const counted_string* name, const wchar_t* expected) {
    const USHORT count = name->length / sizeof(wchar_t);
    for (USHORT i = 0; i < count; ++i) {
        if (expected[i] == L'\0' || lower(name->text[i]) != expected[i]) {
            return false;
        }
    }
    return expected[count] == L'\0';
}

void CALLBACK on_module_notice(ULONG reason, const module_notice* notice, void* /*context*/) {
    if (reason != MODULE_LOADED || notice->base_name == nullptr) {
        return;
    }
    for (int r = 0; r < RUNTIME_COUNT; ++r) {
        const auto runtime = static_cast<runtime_id>(r);
        if (same_name(notice->base_name, runtime_module_name(runtime))) {
            divert_runtime(runtime, static_cast<HMODULE>(notice->base));
        }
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
