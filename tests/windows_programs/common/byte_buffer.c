#include "byte_buffer.h"

#include "program_heap.h"

/* The first block is small, so that short contents grow it a few times. */
#define BYTE_BUFFER_FIRST_CAPACITY 256u

bool byte_buffer_reserve(byte_buffer* buffer, size_t extra) {
    if (buffer->capacity - buffer->length >= extra) return true;
    size_t capacity = buffer->capacity ? buffer->capacity : BYTE_BUFFER_FIRST_CAPACITY;
    while (capacity - buffer->length < extra) capacity *= 2;
    unsigned char* bytes = (unsigned char*)program_realloc(buffer->bytes, capacity);
    if (!bytes) return false;
    buffer->bytes = bytes;
    buffer->capacity = capacity;
    return true;
}

void byte_buffer_release(byte_buffer* buffer) {
    program_free(buffer->bytes);
    *buffer = (byte_buffer){0};
}
