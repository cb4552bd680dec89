/* A byte array on the program heap that grows at its end, by doubling
 * through program_realloc: a stream's output, a document being written. */
#ifndef PROGRAM_BYTE_BUFFER_H
#define PROGRAM_BYTE_BUFFER_H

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
