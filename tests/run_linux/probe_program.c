/* An ordinary 32-bit program that knows nothing of VellumNew at build time.
 * It allocates, then looks the statistics call up by name, which only the
 * preload library defines, and prints what it finds and the arguments it got.
 * An argument "exit=N" ends it with code N, "signal=N" with signal N. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VellumNewStatistics.h"

typedef int (*statistics_call)(VellumNewStatistics*);

enum { BLOCKS = 64, BLOCK_SIZE = 1000 };

int main(int argc, char** argv) {
    void* blocks[BLOCKS];
    for (int i = 0; i < BLOCKS; ++i) {
        blocks[i] = malloc(BLOCK_SIZE);
        memset(blocks[i], i, BLOCK_SIZE);
    }
    /* dlsym answers an object pointer; C converts it to a function pointer only through memory. */
    void* symbol = dlsym(RTLD_DEFAULT, "vellum_malloc_statistics");
    statistics_call statistics;
    memcpy(&statistics, &symbol, sizeof statistics);
    VellumNewStatistics record = {.size = sizeof record};
    if (statistics != NULL && statistics(&record) == 0) {
        printf("heap: VellumNew, %u bytes in use\n", (unsigned)record.in_use_bytes);
    } else {
        printf("heap: not VellumNew\n");
    }
    for (int i = 0; i < BLOCKS; ++i) {
        free(blocks[i]);
    }
    const char* preload = getenv("LD_PRELOAD");
    printf("LD_PRELOAD=%s\n", preload != NULL ? preload : "(unset)");
    for (int i = 1; i < argc; ++i) {
        printf("argument %d: [%s]\n", i, argv[i]);
    }
    fflush(stdout);
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "exit=", 5) == 0) {
            return atoi(argv[i] + 5);
        }
        if (strncmp(argv[i], "signal=", 7) == 0) {
            signal(atoi(argv[i] + 7), SIG_DFL);
            raise(atoi(argv[i] + 7));
        }
    }
    return 0;
}
