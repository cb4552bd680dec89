/*
 * Prints the message of a failed check to standard error and exits with status 1, which still
 * flushes earlier standard output. The allocation wrappers exit the same way, so their callers
 * need no null checks.
 */
#include "host_fail.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "program_heap.h"

void host_fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("expat host: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    exit(1);
}

void* host_alloc(size_t size) {
    void* block = program_alloc(size);
    if (!block) host_fail("out of memory allocating %lu bytes", (unsigned long)size);
    return block;
}

void* host_realloc(void* block, size_t size) {
    void* moved = program_realloc(block, size);
    if (!moved) host_fail("out of memory resizing to %lu bytes", (unsigned long)size);
    return moved;
}
