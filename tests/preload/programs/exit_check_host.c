/* Exits normally with a sound heap ("sound") or with a free chunk whose size
 * no longer matches its footer ("broken"), for the heap walk that
 * VELLUM_CHECK_AT_EXIT=1 runs at exit. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Above the fast-list sizes, so that the freed chunk goes to a bin. */
enum { BLOCK_SIZE = 300, SIZE_CHANGE = 32 };

int main(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[1], "sound") != 0 && strcmp(argv[1], "broken") != 0)) {
        fprintf(stderr, "usage: exit_check_host sound|broken\n");
        return 2;
    }
    /* Held neighbours on both sides keep the freed chunk from merging. */
    void* before = malloc(BLOCK_SIZE);
    void* freed = malloc(BLOCK_SIZE);
    void* after = malloc(BLOCK_SIZE);
    /* The chunk's size word lies just below the block; its address is kept
     * as a number, since the block itself is gone once freed. */
    volatile uintptr_t size_word = (uintptr_t)freed - sizeof(uint32_t);
    free(freed);
    if (strcmp(argv[1], "broken") == 0) {
        *(uint32_t*)size_word += SIZE_CHANGE;
        return 0;
    }
    free(before);
    free(after);
    return 0;
}
