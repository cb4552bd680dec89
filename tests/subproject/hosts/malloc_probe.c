/* An ordinary program that knows nothing of VellumNew at build time. It
 * allocates with malloc and looks the heap's figures up by name in whichever
 * VellumNew product serves the process's malloc (the preload library, or the
 * redirect DLL that the launcher loads). Exits 0 when its blocks count among
 * that heap's bytes in use while they live and leave it when freed, 1 when
 * malloc is not VellumNew's. */
#ifdef _WIN32
#include <windows.h>
#else
#define _GNU_SOURCE
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VellumNewStatistics.h"

typedef int (*statistics_call)(VellumNewStatistics*);

enum { BLOCKS = 16, BLOCK_SIZE = 1000 };

static statistics_call find_statistics(void) {
    statistics_call call = NULL;
#ifdef _WIN32
    HMODULE redirect = GetModuleHandleA("VellumNew-redirect.dll");
    if (redirect != NULL) {
        FARPROC address = GetProcAddress(redirect, "vellum_malloc_statistics");
        memcpy(&call, &address, sizeof call);
    }
#else
    /* dlsym answers an object pointer; C converts it to a function pointer only through memory. */
    void* address = dlsym(RTLD_DEFAULT, "vellum_malloc_statistics");
    memcpy(&call, &address, sizeof call);
#endif
    return call;
}

static unsigned in_use(statistics_call statistics) {
    VellumNewStatistics record = {.size = sizeof record};
    return statistics(&record) == 0 ? record.in_use_bytes : 0;
}

int main(void) {
    const statistics_call statistics = find_statistics();
    if (statistics == NULL) {
        printf("malloc probe: malloc is not VellumNew's\n");
        return 1;
    }
    const unsigned before = in_use(statistics);
    void* blocks[BLOCKS];
    for (int i = 0; i < BLOCKS; ++i) {
        blocks[i] = malloc(BLOCK_SIZE);
        if (blocks[i] == NULL) {
            return 2;
        }
        memset(blocks[i], i, BLOCK_SIZE);
    }
    const unsigned holding = in_use(statistics);
    for (int i = 0; i < BLOCKS; ++i) {
        free(blocks[i]);
    }
    const unsigned after = in_use(statistics);
    printf("malloc probe: VellumNew's heap, %u bytes in use, %u with the blocks, %u after\n", before, holding,
           after);
    const unsigned blocks_bytes = BLOCKS * BLOCK_SIZE;
    return holding >= before + blocks_bytes && holding - after >= blocks_bytes ? 0 : 3;
}
