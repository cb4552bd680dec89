// What the shared trace and exit-check pieces need from the process, from
// KERNEL32: table pages, standard error and the immediate end, the trace
// file and small thread numbers. None of it allocates from a C runtime.
#include <windows.h>

#include "products/blocks/process_output.h"
#include "products/trace/block_pages.h"
#include "products/trace/thread_numbers.h"
#include "products/trace/trace_file.h"
#include "products/trace/trace_path.h"

namespace vellum::preload {

void write_standard_error(const char* text, std::size_t n) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
}

void end_process_now(int code) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    // TerminateProcess does not return for the calling process.
    __builtin_unreachable();
}

namespace trace {

void* map_table_pages(std::uint32_t size) {
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void unmap_table_pages(void* pages, std::uint32_t /*size*/) { VirtualFree(pages, 0, MEM_RELEASE); }

namespace {

constexpr std::size_t PATH_LIMIT = MAX_PATH * 4;
constexpr std::uint32_t LAST_THREAD_NUMBER = 0xFFFF;

// A handle travels as the descriptor the recorder keeps; INVALID_HANDLE_VALUE
// is -1, the recorder's "no file".
int descriptor_of(HANDLE file) { return static_cast<int>(reinterpret_cast<std::intptr_t>(file)); }

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

DWORD number_slot = TLS_OUT_OF_INDEXES;
std::uint32_t threads_seen;

}  // namespace

int open_trace_file(const char* path) {
    static char expanded[PATH_LIMIT];
    if (!expand_trace_path(path, GetCurrentProcessId(), expanded, sizeof expanded)) {
        return -1;
    }
    return descriptor_of(CreateFileA(expanded, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool write_fully(int fd, const void* data, std::size_t n) {
    const auto* bytes = static_cast<const char*>(data);
    while (n > 0) {
        DWORD written = 0;
        if (WriteFile(handle_of(fd), bytes, static_cast<DWORD>(n), &written, nullptr) == 0 || written == 0) {
            return false;
        }
        bytes += written;
        n -= written;
    }
    return true;
}

void close_trace_file(int fd) { CloseHandle(handle_of(fd)); }

// The number plus one in a TLS slot, 0 before the thread's first call.
std::uint16_t current_thread_number() {
    const DWORD last_error = GetLastError();
    if (number_slot == TLS_OUT_OF_INDEXES) {
        number_slot = TlsAlloc();
    }
    auto number_plus_one =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(TlsGetValue(number_slot)));
    if (number_plus_one == 0) {
        number_plus_one = (threads_seen < LAST_THREAD_NUMBER ? threads_seen++ : LAST_THREAD_NUMBER) + 1;
        TlsSetValue(number_slot, reinterpret_cast<void*>(static_cast<std::uintptr_t>(number_plus_one)));
    }
    SetLastError(last_error);
    return static_cast<std::uint16_t>(number_plus_one - 1);
}

}  // namespace trace

}  // namespace vellum::preload
