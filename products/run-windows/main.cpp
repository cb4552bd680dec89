// vellum-run.exe PROGRAM [ARGUMENTS...]: starts PROGRAM suspended, loads the
// redirect library into it, lets it run and returns its exit code.
#include <windows.h>

#include <string>

#include "products/run-windows/command_line.h"
#include "products/run-windows/console_signals.h"
#include "products/run-windows/exit_codes.h"
#include "products/run-windows/explain.h"
#include "products/run-windows/image_kind.h"
#include "products/run-windows/library_choice.h"
#include "products/run-windows/messages.h"
#include "products/run-windows/paths.h"
#include "products/run-windows/process_tie.h"
#include "products/run-windows/program_search.h"
#include "products/run-windows/remote_load.h"
#include "products/run-windows/usage.h"

// The arguments reach the program as typed: no wildcard expansion.
extern "C" {
int _dowildcard = 0;
}

namespace vellum_run {
namespace {

bool is_help(const std::wstring& argument) {
    return argument == L"--help" || argument == L"-h" || argument == L"/?";
}

// 0 when image is a 32-bit program; otherwise the reason, reported.
int check_program_image(const std::wstring& path) {
    const ImageInfo info = inspect_image(path);
    switch (info.kind) {
        case ImageKind::program_32:
            return 0;
        case ImageKind::library_32:
            report(path + L": is a DLL, not a program");
            break;
        case ImageKind::other_machine:
            report(path + L": not a 32-bit program (" +
                   (info.wide ? L"a 64-bit PE32+ image for " : L"a PE image for ") +
                   machine_name(info.machine) + L")");
            break;
        case ImageKind::not_pe:
            report(path + L": not a Windows program (no PE header)");
            break;
        case ImageKind::unreadable:
            report_error(path + L": cannot be read", GetLastError());
            break;
    }
    return EXIT_NOT_32BIT_PROGRAM;
}

// 0 when the library exists and is a 32-bit DLL; otherwise the reason, reported.
int check_library(const std::wstring& library) {
    if (existing_file(library).empty()) {
        report(L"library not found: " + library + L" (set " + LIBRARY_VARIABLE + L" or put " +
               DEFAULT_LIBRARY + L" beside vellum-run.exe)");
        return EXIT_LIBRARY_UNUSABLE;
    }
    if (inspect_image(library).kind != ImageKind::library_32) {
        report(L"library " + library + L" is not a 32-bit DLL");
        return EXIT_LIBRARY_UNUSABLE;
    }
    return 0;
}

// The launcher's standard handles, made inheritable, become the program's.
STARTUPINFOW inherited_standard_handles() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* targets[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD sources[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        HANDLE handle = GetStdHandle(sources[i]);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            // Console handles of older systems cannot take the flag; they are inherited anyway.
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        *targets[i] = handle;
    }
    return startup;
}

void end_program(const PROCESS_INFORMATION& process) {
    TerminateProcess(process.hProcess, EXIT_LIBRARY_REFUSED);
    WaitForSingleObject(process.hProcess, INFINITE);
}

int run_loaded(const PROCESS_INFORMATION& process, const std::wstring& program, const std::wstring& library) {
    DWORD error = 0;
    if (!tie_to_launcher(process.hProcess, &error)) {
        report_error(L"warning: " + program + L" is not tied to the launcher and may outlive it", error);
    }
    switch (load_library_into(process.hProcess, library, &error)) {
        case RemoteLoad::loaded:
            break;
        case RemoteLoad::refused:
            report(L"library " + library + L" failed to load in " + program +
                   L" (one of its imports is missing, or its DllMain refused): the program was ended");
            end_program(process);
            return EXIT_LIBRARY_REFUSED;
        case RemoteLoad::failed:
            report_error(L"cannot load the library into " + program + L": the program was ended", error);
            end_program(process);
            return EXIT_START_FAILED;
    }
    program_started();
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        report_error(L"cannot resume " + program, GetLastError());
        end_program(process);
        return EXIT_START_FAILED;
    }
    DWORD exit_code = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &exit_code)) {
        report_error(L"lost track of " + program, GetLastError());
        return EXIT_START_FAILED;
    }
    return static_cast<int>(exit_code);
}

int launch(int count, const wchar_t* const* arguments) {
    const std::wstring program = find_program(arguments[0]);
    if (program.empty()) {
        report(std::wstring(arguments[0]) + L": program not found");
        return EXIT_PROGRAM_NOT_FOUND;
    }
    if (const int refused = check_program_image(program)) {
        return refused;
    }
    const std::wstring library = chosen_library();
    if (const int refused = check_library(library)) {
        return refused;
    }
    std::wstring command_line = build_command_line(count, arguments);
    STARTUPINFOW startup = inherited_standard_handles();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
        report_error(L"cannot start " + program, GetLastError());
        return EXIT_START_FAILED;
    }
    const int exit_code = run_loaded(process, program, library);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exit_code;
}

}  // namespace
}  // namespace vellum_run

int wmain(int argc, wchar_t** argv) {
    using namespace vellum_run;
    if (argc < 2) {
        report(L"no program named");
        write_error(usage_text());
        return EXIT_USAGE;
    }
    if (is_help(argv[1])) {
        print(usage_text());
        return 0;
    }
    if (std::wstring(argv[1]) == L"--explain") {
        if (argc != 3) {
            report(L"--explain takes one program");
            write_error(usage_text());
            return EXIT_USAGE;
        }
        return explain_program(argv[2]);
    }
    handle_console_signals();
    return launch(argc - 1, argv + 1);
}
