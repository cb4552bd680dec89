/* Bytes that grow at the end, on the program heap: the documents the host
 * writes before the parser reads them. */
#ifndef EXPAT_HOST_BYTE_BUFFER_H
#define EXPAT_HOST_BYTE_BUFFER_H

#include <stddef.h>

typedef struct byte_buffer {
    char* bytes;
    size_t length;
    size_t capacity;
} byte_buffer;

void buffer_append(byte_buffer* buffer, const char* bytes, size_t length);
/* Puts bytes in at offset, moving what follows. */
void buffer_insert(byte_buffer* buffer, size_t offset, const char* bytes, size_t length);
void buffer_append_string(byte_buffer* buffer, const char* text);
void buffer_append_number(byte_buffer* buffer, unsigned long number);
void buffer_release(byte_buffer* buffer);

#endif
