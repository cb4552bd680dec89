/* A small host of VellumNew.dll: takes a few thousand blocks of mixed sizes
 * from the DLL's heap, fills each with its own byte, checks that no block
 * spoiled another, and gives them back, showing how much memory the process
 * had committed before, at the peak, and after the releases. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "VellumNew.h"

#define BLOCK_COUNT 4000

/* Mostly small blocks, every 16th a medium one, every 500th one large
 * enough for a mapping of its own. */
static unsigned int block_size(unsigned int i) {
    if (i % 500 == 499) {
        return 300000 + i;
    }
    if (i % 16 == 15) {
        return 4000 + 37 * (i % 100);
    }
    return 8 + (i * 7919u) % 300;
}

static unsigned char fill_byte(unsigned int i) { return (unsigned char)(0x41u + i % 50); }

static int block_holds(const unsigned char* block, unsigned int size, unsigned char byte) {
    for (unsigned int i = 0; i < size; ++i) {
        if (block[i] != byte) {
            return 0;
        }
    }
    return 1;
}

/* Private memory the process has committed, from its own address-space map. */
static double committed_mib(void) {
    MEMORY_BASIC_INFORMATION info;
    SIZE_T total = 0;
    const char* at = NULL;
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            total += info.RegionSize;
        }
        at = (const char*)info.BaseAddress + info.RegionSize;
        if (at < (const char*)info.BaseAddress) {
            break;
        }
    }
    return (double)total / (1024.0 * 1024.0);
}

int main(void) {
    static unsigned char* blocks[BLOCK_COUNT];
    double requested = 0;
    const double before = committed_mib();

    for (unsigned int i = 0; i < BLOCK_COUNT; ++i) {
        const unsigned int size = block_size(i);
        blocks[i] = dlmalloc(size);
        if (blocks[i] == NULL) {
            fprintf(stderr, "dlmalloc(%u) failed\n", size);
            return 1;
        }
        memset(blocks[i], fill_byte(i), size);
        requested += size;
    }
    printf("VellumNew example host\n");
    printf("  %u blocks from dlmalloc, %.2f MiB asked for, first at %p\n", BLOCK_COUNT,
           requested / (1024.0 * 1024.0), (void*)blocks[0]);

    for (unsigned int i = 0; i < BLOCK_COUNT; ++i) {
        if (!block_holds(blocks[i], block_size(i), fill_byte(i))) {
            fprintf(stderr, "block %u at %p was overwritten\n", i, (void*)blocks[i]);
            return 1;
        }
    }
    printf("  every block still holds its own bytes\n");
    const double peak = committed_mib();

    for (unsigned int i = BLOCK_COUNT; i-- > 0;) {
        dlfree(blocks[i]);
    }
    const double after = committed_mib();
    printf("  committed memory: %.2f MiB before, %.2f MiB at the peak, %.2f MiB after dlfree\n", before, peak,
           after);
    printf("  given back to the system: %.2f of the %.2f MiB the heap took\n", peak - after, peak - before);
    printf("  DllRegisterServer() = %ld\n", DllRegisterServer());
    return 0;
}
