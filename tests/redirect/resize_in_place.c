/* realloc and _expand on the redirect's heap resize where the block stands
 * when the heap has room there: into the free space that follows it, by
 * giving its tail back, and a large block in a mapping of its own keeps the
 * mapping when it shrinks a little. msvcrt's operator new and delete, which
 * a program of the Microsoft toolchain calls, reach the same heap. */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "VellumNewRedirect.h"

#define START 1000
#define GROWN 20000
#define SHRUNK 500
#define EXPANDED 10000
#define LARGE (1 << 20)
#define LARGE_SHRUNK (LARGE - 65536)

typedef void* (*new_function)(size_t);
typedef void (*delete_function)(void*);
typedef void (*any_function)(void);

static int failures;

static void expect(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        failures++;
    }
}

int main(void) {
    /* The block is followed by the top chunk: the spacer carved after it
     * goes back into the top chunk, below the size that trims it. */
    char* block = malloc(START);
    void* spacer = malloc(GROWN * 2);
    free(spacer);
    memset(block, 0x11, START);
    char* grown = realloc(block, GROWN);
    expect(grown == block, "realloc grows in place");
    char* shrunk = realloc(grown, SHRUNK);
    expect(shrunk == grown && shrunk[SHRUNK - 1] == 0x11, "realloc shrinks in place");
    expect(_expand(shrunk, EXPANDED) == shrunk && _msize(shrunk) >= EXPANDED, "_expand grows in place");
    free(shrunk);

    char* large = malloc(LARGE);
    large[LARGE_SHRUNK - 1] = 0x22;
    char* large_shrunk = realloc(large, LARGE_SHRUNK);
    expect(large_shrunk == large && large_shrunk[LARGE_SHRUNK - 1] == 0x22,
           "a mapped block shrinks where it is");
    free(large_shrunk);

    HMODULE runtime = GetModuleHandleA("msvcrt.dll");
    new_function new_block = (new_function)(any_function)GetProcAddress(runtime, "??2@YAPAXI@Z");
    delete_function delete_block = (delete_function)(any_function)GetProcAddress(runtime, "??3@YAXPAX@Z");
    void* object = new_block(64);
    expect(object != NULL && vellum_redirect_owns(object), "msvcrt's operator new is the redirect's");
    delete_block(object);
    printf("resize_in_place: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
