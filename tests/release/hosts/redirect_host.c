/* Lists VellumNew-redirect.dll among its imports: its malloc is VellumNew's. */
#include <stdio.h>
#include <stdlib.h>

#include "VellumNewRedirect.h"

int main(void) {
    void* block = malloc(100);
    const int active = vellum_redirect_active();
    const int owned = vellum_redirect_owns(block);
    free(block);
    printf("redirect host: active %d, block owned %d\n", active, owned);
    return active == 1 && owned == 1 ? 0 : 1;
}
