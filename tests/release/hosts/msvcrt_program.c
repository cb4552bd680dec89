/* An ordinary msvcrt program: says whether the redirect is in the process
 * and whether its malloc's blocks are the redirect's, looked up at run time. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

typedef int(__cdecl* owns_call)(const void*);

int main(void) {
    void* block = malloc(1000);
    HMODULE redirect = GetModuleHandleA("VellumNew-redirect.dll");
    FARPROC found = redirect != NULL ? GetProcAddress(redirect, "vellum_redirect_owns") : NULL;
    owns_call owns = (owns_call)(void*)found;
    const int owned = owns != NULL && owns(block) == 1;
    free(block);
    printf("msvcrt program: %s\n", owned ? "on VellumNew's heap" : "not on VellumNew's heap");
    return owned ? 0 : 1;
}
