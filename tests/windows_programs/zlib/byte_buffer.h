/* A byte array on the program heap that grows as a stream's output comes,
 * by doubling through program_realloc. */
#ifndef ZLIB_HOST_BYTE_BUFFER_H
#define ZLIB_HOST_BYTE_BUFFER_H

#include <stdbool.h>
#include <stddef.h>

typedef struct byte_buffer {
    unsigned char* bytes;
    size_t length;
    size_t capacity;
} byte_buffer;

/* Room for at least extra bytes past length; false when the heap has none. */
bool byte_buffer_reserve(byte_buffer* buffer, size_t extra);

void byte_buffer_release(byte_buffer* buffer);

#endif
