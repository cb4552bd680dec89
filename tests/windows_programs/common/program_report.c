/*
 * Times, measures and digests a host's run, writing its report to standard error, and reads the
 * workload scale from the command line.
 */
#include "program_report.h"

#include <windows.h>
/* psapi.h needs the types of windows.h. */
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>

#include "program_heap.h"

#define FNV_PRIME 0x100000001b3ull
#define BYTES_PER_KIB 1024u

double program_seconds(void) {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

void program_report(double workload_seconds) {
    /* Naming cb zeroes the other counters, so a failed query reports zeros. */
    PROCESS_MEMORY_COUNTERS counters = {.cb = sizeof counters};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    fprintf(stderr, "heap %s\n", program_heap_name());
    fprintf(stderr, "time_s %.6f\n", workload_seconds);
    fprintf(stderr, "peak_working_set_kib %lu\n",
            (unsigned long)(counters.PeakWorkingSetSize / BYTES_PER_KIB));
    fprintf(stderr, "peak_private_kib %lu\n", (unsigned long)(counters.PeakPagefileUsage / BYTES_PER_KIB));
}

unsigned program_scale(int argc, char** argv, const char* usage) {
    if (argc == 1) return 1;
    char* end = NULL;
    unsigned long scale = argc == 2 ? strtoul(argv[1], &end, 10) : 0;
    /* The argc test comes first because end is still null unless strtoul ran. "12x" stops at x, ""
       gives 0 and an overflowing number exceeds 1000, so all three end in the usage message. */
    if (argc != 2 || *end != '\0' || scale == 0 || scale > 1000) {
        fprintf(stderr, "usage: %s\n", usage);
        exit(2);
    }
    return (unsigned)scale;
}

uint64_t program_digest(uint64_t digest, const void* bytes, size_t length) {
    const unsigned char* byte = (const unsigned char*)bytes;
    /* Chaining calls gives the same digest as one call over the joined bytes. */
    for (size_t i = 0; i < length; ++i) digest = (digest ^ byte[i]) * FNV_PRIME;
    return digest;
}
