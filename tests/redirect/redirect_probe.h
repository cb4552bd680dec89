/* What a test program asks of the redirect DLL when it is in the process:
 * looked up by name, so that the same program also runs without it. */
#ifndef REDIRECT_PROBE_H
#define REDIRECT_PROBE_H

#include <windows.h>

typedef int (*redirect_owns_function)(const void*);
typedef int (*redirect_active_function)(void);

/* The DLL's ownership query, or null when the DLL is not loaded. */
static inline redirect_owns_function redirect_owns_query(void) {
    HMODULE module = GetModuleHandleA("VellumNew-redirect.dll");
    return module == NULL
               ? NULL
               : (redirect_owns_function)(void (*)(void))GetProcAddress(module, "vellum_redirect_owns");
}

/* 1 when the DLL is loaded and diverting, else 0. */
static inline int redirect_is_active(void) {
    HMODULE module = GetModuleHandleA("VellumNew-redirect.dll");
    if (module == NULL) {
        return 0;
    }
    redirect_active_function active =
        (redirect_active_function)(void (*)(void))GetProcAddress(module, "vellum_redirect_active");
    return active != NULL && active();
}

#endif
