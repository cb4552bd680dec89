/* The host's way out when a check fails or the heap runs dry: a message on
 * standard error and a non-zero exit, so that the test fails loudly. */
#ifndef EXPAT_HOST_FAIL_H
#define EXPAT_HOST_FAIL_H

#include <stddef.h>

#if defined(__GNUC__)
#define HOST_NORETURN __attribute__((noreturn, format(printf, 1, 2)))
#else
#define HOST_NORETURN
#endif

HOST_NORETURN void host_fail(const char* format, ...);

/* A block of the program heap, or a failure when there is none. */
void* host_alloc(size_t size);
void* host_realloc(void* block, size_t size);

#endif
