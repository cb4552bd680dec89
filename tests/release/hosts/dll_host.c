/* Takes blocks from VellumNew.dll, checks they keep their bytes, gives them back. */
#include <stdio.h>
#include <string.h>

#include "VellumNew.h"

enum { BLOCKS = 100 };

int main(void) {
    char* blocks[BLOCKS];
    for (int i = 0; i < BLOCKS; ++i) {
        blocks[i] = (char*)dlmalloc(16u + 64u * (unsigned)i);
        if (blocks[i] == NULL) {
            return 1;
        }
        /* Every byte carries the block's index, so a block overlapping another would spoil that
           one's pattern. */
        memset(blocks[i], i, 16u + 64u * (unsigned)i);
    }
    for (int i = 0; i < BLOCKS; ++i) {
        /* Only the two ends are compared: block 3 has 208 bytes, so bytes 0 and 207. */
        if (blocks[i][0] != (char)i || blocks[i][15u + 64u * (unsigned)i] != (char)i) {
            return 2;
        }
        dlfree(blocks[i]);
    }
    printf("dll host: %d blocks from VellumNew.dll\n", BLOCKS);
    return 0;
}
