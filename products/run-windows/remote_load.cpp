#include "products/run-windows/remote_load.h"

namespace vellum_run {
namespace {

LPTHREAD_START_ROUTINE load_library_entry() {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    FARPROC entry = kernel32 ? GetProcAddress(kernel32, "LoadLibraryW") : nullptr;
    // LoadLibraryW has a thread start routine's shape: one pointer in, one
    // 32-bit value out, stdcall.
    return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(entry));
}

// Runs LoadLibraryW(remote_path) on a new thread of the process; its exit
// code is the module handle.
RemoteLoad call_load_library(HANDLE process, void* remote_path, DWORD* error) {
    LPTHREAD_START_ROUTINE entry = load_library_entry();
    if (entry == nullptr) {
        *error = GetLastError();
        return RemoteLoad::failed;
    }
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, entry, remote_path, 0, nullptr);
    if (thread == nullptr) {
        *error = GetLastError();
        return RemoteLoad::failed;
    }
    DWORD module = 0;
    const bool finished =
        WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0 && GetExitCodeThread(thread, &module);
    *error = finished ? ERROR_SUCCESS : GetLastError();
    CloseHandle(thread);
    if (!finished) {
        return RemoteLoad::failed;
    }
    return module != 0 ? RemoteLoad::loaded : RemoteLoad::refused;
}

}  // namespace

RemoteLoad load_library_into(HANDLE process, const std::wstring& library, DWORD* error) {
    const SIZE_T bytes = (library.size() + 1) * sizeof(wchar_t);
    void* remote_path = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote_path == nullptr) {
        *error = GetLastError();
        return RemoteLoad::failed;
    }
    RemoteLoad result = RemoteLoad::failed;
    SIZE_T written = 0;
    if (WriteProcessMemory(process, remote_path, library.c_str(), bytes, &written) && written == bytes) {
        result = call_load_library(process, remote_path, error);
    } else {
        *error = GetLastError();
    }
    VirtualFreeEx(process, remote_path, 0, MEM_RELEASE);
    return result;
}

}  // namespace vellum_run
