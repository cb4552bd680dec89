/*
 * Turns the value of one environment variable into a handle for reports, and writes text to such a
 * handle. The variable is read on every call, but a file is opened under a spin lock and its
 * handle kept, so later calls get that same file even if the variable names another path by then.
 */
#include "products/redirect/report_destination.h"

#include <cstring>

#include "products/blocks/process_output.h"
#include "products/trace/trace_path.h"

namespace vellum::redirect {

namespace {

constexpr wchar_t REPORT_VARIABLE[] = L"VELLUM_REPORT";
constexpr DWORD VALUE_LIMIT = MAX_PATH * 4;

// Taken by one thread at a time: two refusals at once must not create the
// file twice.
bool opening;
HANDLE opened = INVALID_HANDLE_VALUE;
bool failed;

void say(const char* text) { preload::write_standard_error(text, std::strlen(text)); }

HANDLE create_report_file(const char* target) {
    char path[VALUE_LIMIT];
    wchar_t wide[VALUE_LIMIT];
    const bool fits = preload::trace::expand_trace_path(target, GetCurrentProcessId(), path, sizeof path) &&
                      MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, VALUE_LIMIT) > 0;
    const HANDLE file = fits ? CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)
                             : INVALID_HANDLE_VALUE;
    // After a failure opened stays invalid, so the next call tries to create the file again;
    // failed only keeps the message from being repeated.
    if (file == INVALID_HANDLE_VALUE && !failed) {
        failed = true;
        say("VellumNew: cannot write the report to ");
        say(target);
        say("\n");
    }
    return file;
}

}  // namespace

HANDLE report_handle() {
    // The wide forms: the narrow ones convert through the process heap.
    wchar_t value[VALUE_LIMIT];
    const DWORD length = GetEnvironmentVariableW(REPORT_VARIABLE, value, VALUE_LIMIT);
    char target[VALUE_LIMIT];
    // A result of VALUE_LIMIT (1040) or more is the size needed, not a text that was read, so 1039
    // characters is the longest value accepted. A value whose UTF-8 form overflows target is
    // treated like an unset one.
    if (length == 0 || length >= VALUE_LIMIT ||
        WideCharToMultiByte(CP_UTF8, 0, value, -1, target, sizeof target, nullptr, nullptr) <= 0 ||
        std::strcmp(target, "0") == 0) {
        return INVALID_HANDLE_VALUE;
    }
    if (std::strcmp(target, "1") == 0) {
        return GetStdHandle(STD_ERROR_HANDLE);
    }
    // The acquire pairs with the release below, so the next thread in sees opened and failed as
    // the last one left them.
    while (__atomic_exchange_n(&opening, true, __ATOMIC_ACQUIRE)) {
        SwitchToThread();
    }
    if (opened == INVALID_HANDLE_VALUE) {
        opened = create_report_file(target);
    }
    const HANDLE file = opened;
    __atomic_store_n(&opening, false, __ATOMIC_RELEASE);
    return file;
}

void write_to_handle(void* context, const char* text, std::size_t n) {
    DWORD written = 0;
    WriteFile(static_cast<HANDLE>(context), text, static_cast<DWORD>(n), &written, nullptr);
}

}  // namespace vellum::redirect
