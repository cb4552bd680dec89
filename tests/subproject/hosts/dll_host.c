/* Links VellumNew::VellumNew: takes blocks from dlmalloc, checks that they
 * are 8-aligned and keep their bytes, gives them back with dlfree, and sees a
 * small block come back at once from the heap's last-in, first-out fast list,
 * which only a dlfree that reached the same heap can have filled. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "VellumNew.h"

enum { BLOCKS = 100, SMALL_REQUEST = 32, BLOCK_ALIGNMENT = 8 };

static unsigned block_size(int i) { return 16u + 64u * (unsigned)i; }

int main(void) {
    char* blocks[BLOCKS];
    for (int i = 0; i < BLOCKS; ++i) {
        blocks[i] = (char*)dlmalloc(block_size(i));
        if (blocks[i] == NULL || (uintptr_t)blocks[i] % BLOCK_ALIGNMENT != 0) {
            fprintf(stderr, "dll host: block %d is %p\n", i, (void*)blocks[i]);
            return 1;
        }
        memset(blocks[i], i, block_size(i));
    }
    for (int i = 0; i < BLOCKS; ++i) {
        if (blocks[i][0] != (char)i || blocks[i][block_size(i) - 1] != (char)i) {
            fprintf(stderr, "dll host: block %d lost its bytes\n", i);
            return 2;
        }
        dlfree(blocks[i]);
    }
    void* small = dlmalloc(SMALL_REQUEST);
    dlfree(small);
    void* again = dlmalloc(SMALL_REQUEST);
    dlfree(again);
    if (small == NULL || again != small) {
        fprintf(stderr, "dll host: freed block %p, then got %p\n", small, again);
        return 3;
    }
    printf("dll host: %d blocks from VellumNew, the freed block reused\n", BLOCKS);
    return 0;
}
