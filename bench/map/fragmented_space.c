/* The example of VELLUM_MAP at a refusal: a program that fills its address
 * space with blocks of every size, gives back a share of each kind so that
 * the space is in pieces, and then asks for more than any piece holds. Run
 * it under the preload library; it sets VELLUM_MAP itself (to the file
 * given) only after filling, so that the map shows the refusal that matters
 * and not the ones that ended the filling.
 *   vellum_fragmented_space MAP.svg */
#define _POSIX_C_SOURCE 200112L /* setenv */
#include <stdio.h>
#include <stdlib.h>

#define KIB 1024u
#define MIB (1024u * KIB)
#define SMALL_COUNT 200000u
#define MEDIUM_COUNT 2000u
#define MEDIUM_SIZE (100 * KIB)
#define LARGE_SIZE (8 * MIB)
#define LARGE_LIMIT 1024u
#define REFUSED_SIZE (64 * MIB)

static void* small[SMALL_COUNT];
static void* medium[MEDIUM_COUNT];
static void* large[LARGE_LIMIT];

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vellum_fragmented_space MAP.svg\n");
        return 2;
    }
    unsetenv("VELLUM_MAP");
    unsigned seed = 1;
    for (unsigned i = 0; i < SMALL_COUNT; ++i) {
        seed = seed * 1103515245u + 12345u;
        small[i] = malloc(16 + (seed >> 16) % 1008);
    }
    for (unsigned i = 0; i < MEDIUM_COUNT; ++i) {
        medium[i] = malloc(MEDIUM_SIZE);
    }
    unsigned large_count = 0;
    while (large_count < LARGE_LIMIT && (large[large_count] = malloc(LARGE_SIZE)) != NULL) {
        ++large_count;
    }
    /* Half the small blocks at random, every third medium one and every
     * other large one go back. */
    for (unsigned i = 0; i < SMALL_COUNT; ++i) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 2 == 0) {
            free(small[i]);
        }
    }
    for (unsigned i = 0; i < MEDIUM_COUNT; i += 3) {
        free(medium[i]);
    }
    for (unsigned i = 0; i < large_count; i += 2) {
        free(large[i]);
    }
    setenv("VELLUM_MAP", argv[1], 1);
    void* refused = malloc(REFUSED_SIZE);
    printf("%u large blocks filled the space; a request of %u MiB was %s\n", large_count, REFUSED_SIZE / MIB,
           refused == NULL ? "refused" : "granted");
    return refused == NULL ? 0 : 1;
}
