/* A program with the redirect among its imports, run with VELLUM_REDIRECT=0
 * ("off") or without it ("on"): off, the runtime's heap serves every block
 * and the DLL says it is not active; its list of runtimes names msvcrt.dll,
 * diverted when on, and left alone for the switch when off. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VellumNewRedirect.h"

int main(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[1], "on") != 0 && strcmp(argv[1], "off") != 0)) {
        fprintf(stderr, "usage: switch_off on|off\n");
        return 2;
    }
    const int expect_active = strcmp(argv[1], "on") == 0;
    void* block = malloc(100);
    char* copy = _strdup("text");
    const int active = vellum_redirect_active();
    const int owned = vellum_redirect_owns(block) && vellum_redirect_owns(copy);
    const int foreign = !vellum_redirect_owns(block) && !vellum_redirect_owns(copy);
    free(block);
    free(copy);
    printf("active %d, blocks %s\n", active, owned ? "the redirect's" : foreign ? "the runtime's" : "mixed");
    VellumRedirectRuntime runtimes[8];
    const unsigned count = vellum_redirect_runtimes(runtimes, 8);
    int listed = 0;
    for (unsigned i = 0; i < count && i < 8; i++) {
        if (strcmp(runtimes[i].name, "msvcrt.dll") == 0) {
            printf("msvcrt.dll %s%s\n",
                   runtimes[i].diverted ? "diverted" : "left alone: ", runtimes[i].reason);
            listed = runtimes[i].diverted == expect_active &&
                     strcmp(runtimes[i].reason, expect_active ? "" : "VELLUM_REDIRECT=0") == 0;
        }
    }
    return active == expect_active && (expect_active ? owned : foreign) && listed ? 0 : 1;
}
