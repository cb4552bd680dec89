/*
 * Records a job's first failure and picks the size of its next chunk.
 */
#include "job_run.h"

#include <stdarg.h>
#include <stdio.h>

bool job_fail(job_run* run, const char* format, ...) {
    job_result* result = run->result;
    /* A later failure, such as one met while closing the streams, must not hide the first cause. */
    if (result->failed) return false;
    result->failed = true;
    int written =
        snprintf(result->error, sizeof result->error, "round %u buffer %u: ", run->round, run->buffer_index);
    if (written < 0 || (size_t)written >= sizeof result->error) return false;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(result->error + written, sizeof result->error - (size_t)written, format, arguments);
    va_end(arguments);
    return false;
}

size_t job_chunk(job_run* run, size_t limit, size_t remaining) {
    if (limit == 0 || remaining == 0) return remaining;
    /* The added one keeps a chunk from being empty, so a loop that feeds chunks moves on. */
    size_t amount = 1 + random_below(&run->chunk_random, (uint32_t)limit);
    return amount < remaining ? amount : remaining;
}
