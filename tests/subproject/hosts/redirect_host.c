/* Links VellumNew::Redirect, so that the redirect DLL is loaded before main:
 * its malloc and free are VellumNew's. */
#include <stdio.h>
#include <stdlib.h>

#include "VellumNewRedirect.h"

enum { REQUEST = 100 };

int main(void) {
    void* block = malloc(REQUEST);
    const int active = vellum_redirect_active();
    const int owned = vellum_redirect_owns(block);
    free(block);
    printf("redirect host: active %d, block owned %d\n", active, owned);
    return active == 1 && owned == 1 ? 0 : 1;
}
