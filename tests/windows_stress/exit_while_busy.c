/* A process that ends while threads still call the DLL, many of them asleep
 * in the heap lock's queue: the exit handler's own call gets in, the
 * process ends with the exit code it chose, and nothing hangs. */
#include <stdlib.h>
#include <windows.h>

#include "include/VellumNew.h"

#define BUSY_THREADS 8
#define RUN_BEFORE_EXIT_MS 300

static DWORD WINAPI keep_calling(void* seed) {
    unsigned state = (unsigned)(UINT_PTR)seed;
    void* kept[64] = {0};
    for (;;) {
        state = state * 1664525u + 1013904223u;
        unsigned slot = (state >> 8) % 64;
        dlfree(kept[slot]);
        kept[slot] = dlmalloc(8 + (state >> 16) % 500);
    }
    return 0;
}

static void call_while_exiting(void) {
    void* block = dlmalloc(100);
    dlfree(block);
    _exit(block != NULL ? 0 : 2);
}

int main(void) {
    for (UINT_PTR i = 0; i < BUSY_THREADS; ++i) {
        if (CreateThread(NULL, 0, keep_calling, (void*)(i + 1), 0, NULL) == NULL) {
            return 1;
        }
    }
    Sleep(RUN_BEFORE_EXIT_MS);
    atexit(call_while_exiting);
    exit(1); /* the handler ends the process first */
}
