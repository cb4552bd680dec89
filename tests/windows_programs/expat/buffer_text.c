/*
 * Appends and inserts raw bytes, strings and decimal numbers, with buffer_append doing all the
 * growing and failing the host when there is no room.
 */
#include "buffer_text.h"

#include <stdio.h>
#include <string.h>

#include "host_fail.h"

/* Enough for the 20 digits of a 64-bit value and the NUL. */
#define NUMBER_DIGITS_MAX 24

void buffer_append(byte_buffer* buffer, const char* bytes, size_t length) {
    if (!byte_buffer_reserve(buffer, length))
        host_fail("no memory for a document of %lu bytes", (unsigned long)(buffer->length + length));
    memcpy(buffer->bytes + buffer->length, bytes, length);
    buffer->length += length;
}

void buffer_insert(byte_buffer* buffer, size_t offset, const char* bytes, size_t length) {
    size_t moved = buffer->length - offset;
    /* Appending only makes room and updates length. XY put at 1 in abc gives abcXY, then abcbc
       after the move, then aXYbc. */
    buffer_append(buffer, bytes, length);
    memmove(buffer->bytes + offset + length, buffer->bytes + offset, moved);
    memcpy(buffer->bytes + offset, bytes, length);
}

void buffer_append_string(byte_buffer* buffer, const char* text) {
    buffer_append(buffer, text, strlen(text));
}

void buffer_append_number(byte_buffer* buffer, unsigned long number) {
    char digits[NUMBER_DIGITS_MAX];
    int length = snprintf(digits, sizeof digits, "%lu", number);
    buffer_append(buffer, digits, (size_t)length);
}
