/* Text appended to a byte buffer: the documents the host writes before the
 * parser reads them. Running out of memory fails the host. */
#ifndef EXPAT_HOST_BUFFER_TEXT_H
#define EXPAT_HOST_BUFFER_TEXT_H

#include <stddef.h>

#include "byte_buffer.h"

void buffer_append(byte_buffer* buffer, const char* bytes, size_t length);
/* Puts bytes in at offset, moving what follows. */
void buffer_insert(byte_buffer* buffer, size_t offset, const char* bytes, size_t length);
void buffer_append_string(byte_buffer* buffer, const char* text);
void buffer_append_number(byte_buffer* buffer, unsigned long number);

#endif
