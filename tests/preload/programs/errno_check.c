/* A fresh process's first allocations reach the system (the heap's first
 * range, its probes of the address space, mappings of their own), and
 * successful calls must still leave errno as they found it. Prints "errno
 * kept", or the first call that changed it and exits with 1. */
#define _POSIX_C_SOURCE 200112L

#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

enum {
    ERRNO_BEFORE = 4444,
    BLOCKS = 64,
    BREAK_BLOCK = 100000,
    MAPPED_BLOCK = 1 << 20,
    PAGE_ALIGNMENT = 4096
};

static int kept(const char* call, int i, int succeeded) {
    if (!succeeded || errno != ERRNO_BEFORE) {
        printf("%s %d: %s, errno %d\n", call, i, succeeded ? "succeeded" : "failed", errno);
        return 0;
    }
    return 1;
}

int main(void) {
    void* blocks[BLOCKS];
    for (int i = 0; i < BLOCKS; i++) {
        errno = ERRNO_BEFORE;
        blocks[i] = malloc(BREAK_BLOCK);
        if (!kept("malloc", i, blocks[i] != NULL)) {
            return 1;
        }
    }
    for (int i = 0; i < BLOCKS; i++) {
        errno = ERRNO_BEFORE;
        blocks[i] = realloc(blocks[i], i % 2 ? MAPPED_BLOCK : BREAK_BLOCK / 2);
        if (!kept("realloc", i, blocks[i] != NULL)) {
            return 1;
        }
    }
    for (int i = 0; i < BLOCKS; i++) {
        errno = ERRNO_BEFORE;
        free(blocks[i]);
        if (!kept("free", i, 1)) {
            return 1;
        }
    }
    for (int i = 0; i < BLOCKS; i++) {
        void* p = NULL;
        errno = ERRNO_BEFORE;
        int result = posix_memalign(&p, PAGE_ALIGNMENT, i % 2 ? MAPPED_BLOCK : BREAK_BLOCK);
        if (!kept("posix_memalign", i, result == 0)) {
            return 1;
        }
        errno = ERRNO_BEFORE;
        void* q = calloc(1, i % 2 ? BREAK_BLOCK : MAPPED_BLOCK);
        if (!kept("calloc", i, q != NULL)) {
            return 1;
        }
        free(p);
        free(q);
    }
    printf("errno kept\n");
    return 0;
}
