/* The header in front of every block a program's libraries get: the size
 * asked for and the bytes the heap holds behind the header. Two words keep
 * the block 8-aligned on a 32-bit process. */
#ifndef PROGRAM_BLOCK_HEADER_H
#define PROGRAM_BLOCK_HEADER_H

#include <stddef.h>
#include <stdint.h>

typedef struct block_header {
    size_t size;
    size_t capacity;
} block_header;

#define BLOCK_HEADER_SIZE sizeof(block_header)
#define BLOCK_SIZE_LIMIT (SIZE_MAX - BLOCK_HEADER_SIZE)

static inline block_header* header_of(const void* block) { return (block_header*)block - 1; }

static inline void* block_of(block_header* header, size_t size, size_t capacity) {
    header->size = size;
    header->capacity = capacity;
    return header + 1;
}

#endif
