// The program the launcher starts in the tests:
//   probe args ARG...      prints whether the probe library was loaded and
//                          before main, then each argument in brackets
//                          (characters outside printable ASCII as \u{XXXX})
//   probe exit N           ends with exit code N (0 to 4294967295)
//   probe echo             copies standard input to standard output and
//                          writes a line to standard error
//   probe wait FILE        writes its process id to FILE, then sleeps
//   probe mark FILE        creates FILE
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "probe_names.h"

// The arguments as typed: no wildcard expansion.
int _dowildcard = 0;

enum {
    LONGEST_WAIT_MS = 300000,
    COPY_BUFFER_BYTES = 4096,
    FIRST_PRINTABLE = 0x20,
    LAST_PRINTABLE = 0x7e,
    USAGE_EXIT = 2,
};

static void print_library_state(void) {
    wchar_t state[32];
    const DWORD length = GetEnvironmentVariableW(PROBE_LIBRARY_STATE, state, 32);
    printf("library: %ls\n", length > 0 && length < 32 ? state : L"not-loaded");
}

static void print_argument(const wchar_t* argument) {
    putchar('[');
    for (const wchar_t* c = argument; *c; ++c) {
        if (*c >= FIRST_PRINTABLE && *c <= LAST_PRINTABLE) {
            putchar((char)*c);
        } else {
            printf("\\u{%04x}", (unsigned)*c);
        }
    }
    puts("]");
}

static int print_arguments(int count, wchar_t** arguments) {
    print_library_state();
    printf("count: %d\n", count);
    for (int i = 0; i < count; ++i) {
        print_argument(arguments[i]);
    }
    return 0;
}

static int copy_input(void) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[COPY_BUFFER_BYTES];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, NULL) && got > 0) {
        DWORD written = 0;
        if (!WriteFile(out, buffer, got, &written, NULL) || written != got) {
            return 1;
        }
    }
    const char note[] = "probe: standard error\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), note, sizeof note - 1, &written, NULL);
    return 0;
}

static int write_file(const wchar_t* path, const char* text) {
    FILE* file = _wfopen(path, L"w");
    if (file == NULL) {
        return 1;
    }
    fputs(text, file);
    return fclose(file) == 0 ? 0 : 1;
}

static int wait_after_writing_id(const wchar_t* path) {
    char id[16];
    snprintf(id, sizeof id, "%lu", GetCurrentProcessId());
    if (write_file(path, id) != 0) {
        return 1;
    }
    Sleep(LONGEST_WAIT_MS);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    SetEnvironmentVariableW(PROBE_MAIN_STARTED, L"1");
    if (argc >= 2 && wcscmp(argv[1], L"args") == 0) {
        return print_arguments(argc - 2, argv + 2);
    }
    if (argc == 3 && wcscmp(argv[1], L"exit") == 0) {
        ExitProcess((UINT)wcstoul(argv[2], NULL, 10));
    }
    if (argc == 2 && wcscmp(argv[1], L"echo") == 0) {
        return copy_input();
    }
    if (argc == 3 && wcscmp(argv[1], L"wait") == 0) {
        return wait_after_writing_id(argv[2]);
    }
    if (argc == 3 && wcscmp(argv[1], L"mark") == 0) {
        return write_file(argv[2], "main ran\n");
    }
    fputs("usage: probe args ARG... | exit N | echo | wait FILE | mark FILE\n", stderr);
    return USAGE_EXIT;
}
