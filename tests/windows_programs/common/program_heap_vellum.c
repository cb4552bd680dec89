/* Blocks from VellumNew.dll. The DLL has allocate and release only, so a
 * resize that does not fit the block's capacity allocates, copies and
 * releases, as any host of the DLL does. */
#include <string.h>

#include "VellumNew.h"
#include "block_header.h"
#include "program_heap.h"

/* A shrink keeps the block while it still uses at least this share of it. */
#define KEEP_SHRUNK_DIVISOR 2

void* program_alloc(size_t size) {
    if (size > BLOCK_SIZE_LIMIT) return NULL;
    block_header* header = (block_header*)dlmalloc((unsigned int)(size + BLOCK_HEADER_SIZE));
    return header ? block_of(header, size, size) : NULL;
}

void* program_realloc(void* block, size_t size) {
    if (!block) return program_alloc(size);
    block_header* header = header_of(block);
    if (size <= header->capacity && size >= header->capacity / KEEP_SHRUNK_DIVISOR) {
        header->size = size;
        return block;
    }
    void* moved = program_alloc(size);
    if (!moved) return NULL;
    memcpy(moved, block, size < header->size ? size : header->size);
    dlfree(header);
    return moved;
}

void program_free(void* block) {
    if (block) dlfree(header_of(block));
}

size_t program_size(const void* block) { return header_of(block)->size; }

const char* program_heap_name(void) { return "vellum"; }
