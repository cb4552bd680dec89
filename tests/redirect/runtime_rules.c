/* The runtime's own rules for requests that cannot be met and arguments it
 * refuses: the returned value, errno and the new handler's calls. Built
 * plainly and onto the redirect, the two runs must print the same. */
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* msvcrt's new-handler calls, which it exports under their C++ names. */
typedef int(__cdecl* new_handler)(size_t);
typedef new_handler(__cdecl* set_handler_function)(new_handler);
typedef int(__cdecl* set_mode_function)(int);
typedef void (*any_function)(void);

#define HUGE_SIZE ((size_t)0xFFFFFF00u)
#define HALF_SPACE ((size_t)0x80000000u)

static int handler_calls;

static int refusing_handler(size_t size) {
    (void)size;
    handler_calls++;
    return 0;
}

static void report(const char* what, const void* result) {
    printf("%-40s %s errno %d handler %d\n", what, result == NULL ? "null" : "block", errno, handler_calls);
    errno = 0;
    handler_calls = 0;
}

int main(void) {
    HMODULE runtime = GetModuleHandleA("msvcrt.dll");
    set_handler_function set_handler =
        (set_handler_function)(any_function)GetProcAddress(runtime, "?_set_new_handler@@YAP6AHI@ZP6AHI@Z@Z");
    set_mode_function set_mode =
        (set_mode_function)(any_function)GetProcAddress(runtime, "?_set_new_mode@@YAHH@Z");
    if (set_handler == NULL || set_mode == NULL) {
        printf("msvcrt has no new-handler calls\n");
        return 1;
    }
    set_handler(refusing_handler);
    char* kept = malloc(100);
    strcpy(kept, "kept");

    errno = 0;
    report("malloc(huge)", malloc(HUGE_SIZE));
    report("calloc(overflowing)", calloc(HALF_SPACE, 4));
    report("realloc(block, huge)", realloc(kept, HUGE_SIZE));
    printf("%-40s %s\n", "the block after a refused realloc", kept);
    report("_aligned_malloc(10, 3)", _aligned_malloc(10, 3));
    report("_aligned_offset_malloc(10, 16, 20)", _aligned_offset_malloc(10, 16, 20));
    report("_aligned_malloc(huge, 16)", _aligned_malloc(HUGE_SIZE, 16));

    set_mode(1);
    report("malloc(huge), new mode 1", malloc(HUGE_SIZE));
    set_mode(0);

    void* small = malloc(10);
    report("malloc(10) leaves errno alone", small);
    report("realloc(block, 0)", realloc(small, 0));
    void* fresh = realloc(NULL, 10);
    report("realloc(null, 10)", fresh);
    free(fresh);
    free(NULL);
    report("free(null)", NULL);
    free(kept);
    return 0;
}
