/* Every block that malloc, calloc and realloc give is aligned for
 * max_align_t, over a range of sizes, with blocks released in between so
 * that freed chunks come back. Prints "aligned for max_align_t (N blocks)",
 * or the first block that is not and exits with 1. */
#include <stdalign.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { LARGEST_SIZE = 3000, LARGE_SIZE_STEP = 65536, LARGE_SIZES = 20, KEPT = 64 };

static unsigned long checked;

static int aligned(const void* p, const char* how, size_t size) {
    checked++;
    if (p == NULL || (uintptr_t)p % alignof(max_align_t) != 0) {
        printf("%s(%zu) gave %p, not aligned to %zu\n", how, size, p, alignof(max_align_t));
        return 0;
    }
    return 1;
}

int main(void) {
    void* kept[KEPT] = {0};
    for (size_t size = 0; size <= LARGEST_SIZE; size++) {
        void* p = malloc(size);
        void* q = calloc(1, size);
        if (!aligned(p, "malloc", size) || !aligned(q, "calloc", size)) {
            return 1;
        }
        void* r = realloc(p, size * 2 + 1);
        if (!aligned(r, "realloc", size * 2 + 1)) {
            return 1;
        }
        /* Keep some, release others, so that later sizes reuse chunks. */
        free(kept[size % KEPT]);
        kept[size % KEPT] = r;
        free(q);
    }
    for (size_t i = 1; i <= LARGE_SIZES; i++) {
        void* p = malloc(i * LARGE_SIZE_STEP + i);
        if (!aligned(p, "malloc", i * LARGE_SIZE_STEP + i)) {
            return 1;
        }
        free(p);
    }
    for (int i = 0; i < KEPT; i++) {
        free(kept[i]);
    }
    printf("aligned for max_align_t (%lu blocks)\n", checked);
    return 0;
}
