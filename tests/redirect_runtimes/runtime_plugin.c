/* A plug-in built on one C runtime (its import library chosen at link time,
 * no start-up code), loaded later by a program on another: it hands out
 * blocks of its runtime, resizes and frees them when they come back, and
 * writes into the program's blocks, as plug-ins do. */
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int (*active_function)(void);

/* A string of length 10 + n % 90, of letters that depend on n. */
__declspec(dllexport) char* plugin_describe(unsigned n) {
    const size_t length = 10 + n % 90;
    char* text = malloc(length + 1);
    if (text != NULL) {
        for (size_t i = 0; i < length; i++) {
            text[i] = (char)('a' + (n + i) % 26);
        }
        text[length] = '\0';
    }
    return text;
}

__declspec(dllexport) void* plugin_grow(void* block, size_t size) { return realloc(block, size); }

__declspec(dllexport) size_t plugin_size(void* block) { return _msize(block); }

__declspec(dllexport) void plugin_release(void* block) { free(block); }

__declspec(dllexport) void plugin_fill(unsigned char* buffer, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; i++) {
        buffer[i] = (unsigned char)(seed + i * 7);
    }
}

/* The redirect's answer for this plug-in's runtime, or -1 without it. */
__declspec(dllexport) int plugin_active(void) {
    HMODULE redirect = GetModuleHandleA("VellumNew-redirect.dll");
    active_function active = redirect == NULL ? NULL
                                              : (active_function)(void (*)(void))GetProcAddress(
                                                    redirect, "vellum_redirect_active");
    return active == NULL ? -1 : active();
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
