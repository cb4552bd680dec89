/* A program whose allocations are known, for the report at exit: it
 * releases RELEASED blocks, resizes one block until it moves, and leaves
 * LEAKED blocks of LEAKED_SIZE bytes and LARGE blocks of LARGE_SIZE bytes
 * in use at exit. */
#include <stdio.h>
#include <stdlib.h>

#define RELEASED 100
#define RELEASED_SIZE 200
#define LEAKED 5
#define LEAKED_SIZE 40000
#define LARGE 2
#define LARGE_SIZE (4u << 20)
#define RESIZE_FROM 24
#define RESIZE_TO 3000

static void* volatile kept[LEAKED + LARGE];

int main(void) {
    for (int i = 0; i < RELEASED; ++i) {
        void* volatile block = malloc(RELEASED_SIZE);
        free(block);
    }
    /* A neighbour behind it keeps the block from growing in place. */
    char* resized = malloc(RESIZE_FROM);
    void* volatile neighbour = malloc(RESIZE_FROM);
    resized = realloc(resized, RESIZE_TO);
    free(neighbour);
    free(resized);
    for (int i = 0; i < LEAKED; ++i) {
        kept[i] = malloc(LEAKED_SIZE);
    }
    for (int i = 0; i < LARGE; ++i) {
        kept[LEAKED + i] = malloc(LARGE_SIZE);
    }
    for (int i = 0; i < LEAKED + LARGE; ++i) {
        if (kept[i] == NULL) {
            puts("allocation failed");
            return 1;
        }
    }
    puts("report host done");
    return 0;
}
