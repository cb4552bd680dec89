// Starts the launcher and watches it from outside, where a shell under Wine
// cannot: the full 32-bit exit code, and whether the program it started
// outlives it.
//   launcher_driver run COMMAND...
//       runs COMMAND (the rest of this command line as it stands); prints
//       exit_code=N and left_running=K, the processes COMMAND started that
//       still exist once it has ended
//   launcher_driver kill PID_FILE COMMAND...
//       runs COMMAND, waits until PID_FILE names the program it started,
//       ends COMMAND's process as a task manager would, and prints
//       child_of_launcher=yes|no and program_ended=yes|no
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

// After windows.h, which it needs.
#include <tlhelp32.h>

enum {
    PID_FILE_WAIT_MS = 60000,
    POLL_MS = 20,
    PROGRAM_END_WAIT_MS = 60000,
    KILLED_EXIT_CODE = 99,
    USAGE_EXIT = 2,
};

// The command line after its first count words (paths without spaces or
// quotes, but for the first, which may be quoted).
static wchar_t* command_after(int count) {
    wchar_t* c = GetCommandLineW();
    for (int i = 0; i < count; ++i) {
        while (*c == L' ' || *c == L'\t') ++c;
        if (*c == L'"') {
            ++c;
            while (*c && *c != L'"') ++c;
            if (*c) ++c;
        } else {
            while (*c && *c != L' ' && *c != L'\t') ++c;
        }
    }
    while (*c == L' ' || *c == L'\t') ++c;
    return c;
}

static int start(wchar_t* command, PROCESS_INFORMATION* process) {
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, process)) {
        fprintf(stderr, "launcher_driver: cannot start %ls (error %lu)\n", command, GetLastError());
        return 0;
    }
    return 1;
}

// Processes whose parent is parent_id, or whether child_id is one of them.
static int count_children(DWORD parent_id, DWORD child_id) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    PROCESSENTRY32W entry = {0};
    entry.dwSize = sizeof entry;
    int found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent_id && (child_id == 0 || entry.th32ProcessID == child_id)) {
            ++found;
        }
    }
    CloseHandle(snapshot);
    return found;
}

static int run(wchar_t* command) {
    PROCESS_INFORMATION process;
    if (!start(command, &process)) {
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    printf("exit_code=%lu\nleft_running=%d\n", exit_code, count_children(process.dwProcessId, 0));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

static DWORD read_pid_file(const wchar_t* path) {
    for (int waited = 0; waited < PID_FILE_WAIT_MS; waited += POLL_MS) {
        FILE* file = _wfopen(path, L"r");
        unsigned long id = 0;
        if (file != NULL) {
            const int read = fscanf(file, "%lu", &id);
            fclose(file);
            if (read == 1 && id != 0) {
                return (DWORD)id;
            }
        }
        Sleep(POLL_MS);
    }
    return 0;
}

static int kill_launcher(const wchar_t* pid_file, wchar_t* command) {
    PROCESS_INFORMATION launcher;
    if (!start(command, &launcher)) {
        return 1;
    }
    const DWORD program_id = read_pid_file(pid_file);
    HANDLE program = program_id ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, program_id) : NULL;
    printf("child_of_launcher=%s\n", count_children(launcher.dwProcessId, program_id) == 1 ? "yes" : "no");
    TerminateProcess(launcher.hProcess, KILLED_EXIT_CODE);
    WaitForSingleObject(launcher.hProcess, INFINITE);
    const int ended = program != NULL && WaitForSingleObject(program, PROGRAM_END_WAIT_MS) == WAIT_OBJECT_0;
    printf("program_ended=%s\n", ended ? "yes" : "no");
    if (program != NULL && !ended) {
        TerminateProcess(program, KILLED_EXIT_CODE);
    }
    if (program != NULL) {
        CloseHandle(program);
    }
    CloseHandle(launcher.hThread);
    CloseHandle(launcher.hProcess);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && wcscmp(argv[1], L"run") == 0) {
        return run(command_after(2));
    }
    if (argc >= 4 && wcscmp(argv[1], L"kill") == 0) {
        return kill_launcher(argv[2], command_after(3));
    }
    fputs("usage: launcher_driver run COMMAND... | kill PID_FILE COMMAND...\n", stderr);
    return USAGE_EXIT;
}
