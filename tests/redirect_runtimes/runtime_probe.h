/* What a test program asks of the redirect DLL about C runtimes, looked up
 * by name so that the same program also runs without the DLL. */
#ifndef RUNTIME_PROBE_H
#define RUNTIME_PROBE_H

#include <string.h>
#include <windows.h>

#include "VellumNewRedirect.h"

typedef unsigned (*redirect_runtimes_function)(VellumRedirectRuntime*, unsigned);

#define MOST_LISTED_RUNTIMES 32

/* -1 when the DLL is not loaded or does not list runtime (a module name such
 * as "msvcr100.dll", lower case); else 1 when it is diverted, 0 when it is
 * left alone, with the reason copied into reason (64 bytes). */
static inline int redirect_runtime_fate(const char* runtime, char* reason) {
    HMODULE module = GetModuleHandleA("VellumNew-redirect.dll");
    if (module == NULL) {
        return -1;
    }
    redirect_runtimes_function list =
        (redirect_runtimes_function)(void (*)(void))GetProcAddress(module, "vellum_redirect_runtimes");
    VellumRedirectRuntime entries[MOST_LISTED_RUNTIMES];
    const unsigned count = list == NULL ? 0 : list(entries, MOST_LISTED_RUNTIMES);
    for (unsigned i = 0; i < count && i < MOST_LISTED_RUNTIMES; i++) {
        if (strcmp(entries[i].name, runtime) == 0) {
            memcpy(reason, entries[i].reason, sizeof entries[i].reason);
            return entries[i].diverted;
        }
    }
    return -1;
}

#endif
