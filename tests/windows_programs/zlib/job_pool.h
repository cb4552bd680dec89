/* A fixed set of worker threads taking the jobs of a list in order, each
 * the next one not yet taken, until none is left. */
#ifndef ZLIB_HOST_JOB_POOL_H
#define ZLIB_HOST_JOB_POOL_H

#include <stdbool.h>
#include <stddef.h>

typedef void (*job_function)(void* context, size_t index);

/* Runs run(context, i) for every i below count on threads workers; false
 * (with a message on stderr) when a thread could not be started. */
bool job_pool_run(size_t count, unsigned threads, job_function run, void* context);

#endif
