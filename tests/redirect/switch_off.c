/* A program with the redirect among its imports, run with VELLUM_REDIRECT=0
 * ("off") or without it ("on"): off, the runtime's heap serves every block
 * and the DLL says it is not active. */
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
    return active == expect_active && (expect_active ? owned : foreign) ? 0 : 1;
}
