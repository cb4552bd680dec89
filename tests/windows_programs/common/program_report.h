/* What every host program shares besides its heap: a clock for its workload,
 * a digest for its results, and the report that the benchmark reads. */
#ifndef PROGRAM_REPORT_H
#define PROGRAM_REPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds on a monotonic clock. */
double program_seconds(void);

/* Writes to standard error the workload's time, the process's peak memory
 * and the heap's name, as "key value" lines; standard output is left to the
 * workload's results, which must not depend on the heap. */
void program_report(double workload_seconds);

/* The workload scale from argv[1]: 1 is the short form the tests run; larger
 * values make the workload longer. Exits with a usage message when wrong. */
unsigned program_scale(int argc, char** argv, const char* usage);

/* 64-bit FNV-1a, continued from digest (start with PROGRAM_DIGEST_SEED). */
#define PROGRAM_DIGEST_SEED 0xcbf29ce484222325ull
uint64_t program_digest(uint64_t digest, const void* bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif
