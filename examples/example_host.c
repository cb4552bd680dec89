/* A small host of VellumNew.dll: takes a few blocks of different sizes from
 * the DLL's heap, fills each with its own byte, checks that no block spoiled
 * another, shows where they lie, and gives them back. */
#include <stdio.h>
#include <string.h>

#include "VellumNew.h"

/* From a few bytes to a block large enough for a mapping of its own. */
static const unsigned int block_sizes[] = {16, 100, 1000, 4096, 50000, 300000};
#define BLOCK_COUNT (sizeof block_sizes / sizeof block_sizes[0])

static unsigned char fill_byte(size_t index) { return (unsigned char)(0xA0u + index); }

static int block_holds(const unsigned char* block, unsigned int size, unsigned char byte) {
    for (unsigned int i = 0; i < size; ++i) {
        if (block[i] != byte) {
            return 0;
        }
    }
    return 1;
}

int main(void) {
    void* blocks[BLOCK_COUNT];

    printf("VellumNew example host: %u blocks from dlmalloc\n", (unsigned)BLOCK_COUNT);
    for (size_t i = 0; i < BLOCK_COUNT; ++i) {
        blocks[i] = dlmalloc(block_sizes[i]);
        if (blocks[i] == NULL) {
            fprintf(stderr, "dlmalloc(%u) failed\n", block_sizes[i]);
            return 1;
        }
        memset(blocks[i], fill_byte(i), block_sizes[i]);
        printf("  dlmalloc(%6u) -> %p\n", block_sizes[i], blocks[i]);
    }

    for (size_t i = 0; i < BLOCK_COUNT; ++i) {
        if (!block_holds(blocks[i], block_sizes[i], fill_byte(i))) {
            fprintf(stderr, "block %u at %p was overwritten\n", (unsigned)i, blocks[i]);
            return 1;
        }
    }
    printf("  every block still holds its own bytes\n");

    for (size_t i = 0; i < BLOCK_COUNT; ++i) {
        dlfree(blocks[i]);
        printf("  dlfree(%p)\n", blocks[i]);
    }
    printf("all %u blocks written, checked and released\n", (unsigned)BLOCK_COUNT);
    return 0;
}
