/* Calls the C library's heap query functions the way a program does,
 * under the preload library, and prints what they answer for
 * check_heap_queries.py: mallinfo2 before and after malloc_trim, the
 * statistics record, mallopt, malloc_info's XML and (on standard error)
 * malloc_stats. The statistics call is looked up at run time, as a program
 * that may also run without the preload library would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include "include/VellumNewStatistics.h"

enum { SMALL_BLOCKS = 20000, SMALL_SIZE = 64, MAPPED_SIZE = 1 << 20 };

static void print_mallinfo2(const char* label) {
    const struct mallinfo2 m = mallinfo2();
    printf(
        "%s arena=%zu ordblks=%zu smblks=%zu hblks=%zu hblkhd=%zu fsmblks=%zu uordblks=%zu fordblks=%zu "
        "keepcost=%zu\n",
        label, m.arena, m.ordblks, m.smblks, m.hblks, m.hblkhd, m.fsmblks, m.uordblks, m.fordblks,
        m.keepcost);
}

int main(void) {
    static void* blocks[SMALL_BLOCKS];
    VellumNewStatistics s;
    int (*statistics)(VellumNewStatistics*);
    void* mapped;
    int refused;
    int i;

    /* Unbuffered, so that printing allocates nothing between the figures. */
    setvbuf(stdout, NULL, _IONBF, 0);
    mapped = malloc(MAPPED_SIZE);
    for (i = 0; i < SMALL_BLOCKS; ++i) {
        blocks[i] = malloc(SMALL_SIZE);
    }
    for (i = SMALL_BLOCKS - 1; i >= 0; --i) {
        free(blocks[i]);
    }
    print_mallinfo2("before");
    *(void**)&statistics = dlsym(RTLD_DEFAULT, "vellum_malloc_statistics");
    if (statistics == NULL || statistics(&s) != 0) {
        return 1;
    }
    printf(
        "statistics in_use=%u peak=%u committed=%u reserved=%u free_chunks=%u fast_chunks=%u "
        "acquisitions=%llu\n",
        s.in_use_bytes, s.in_use_peak_bytes, s.committed_bytes, s.reserved_bytes, s.free_chunks,
        s.fast_chunks, (unsigned long long)s.lock_acquisitions);
    printf("trim %d\n", malloc_trim(0));
    printf("trim %d\n", malloc_trim(0));
    print_mallinfo2("after");
    printf("mallopt %d %d\n", mallopt(M_MXFAST, 0), mallopt(M_MMAP_THRESHOLD, 256 * 1024));
    errno = 0;
    refused = malloc_info(1, stdout);
    printf("malloc_info(1) %d %s\n", refused, errno == EINVAL ? "EINVAL" : "?");
    printf("--- xml\n");
    if (malloc_info(0, stdout) != 0) {
        return 1;
    }
    printf("--- end\n");
    malloc_stats();
    free(mapped);
    return 0;
}
