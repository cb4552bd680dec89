/* Blocks from the process heap (HeapAlloc on GetProcessHeap), with
 * HeapReAlloc for resizes. This build never loads VellumNew.dll. */
#include <windows.h>

#include "block_header.h"
#include "program_heap.h"

void* program_alloc(size_t size) {
    /* Keeps size + BLOCK_HEADER_SIZE from wrapping round to a tiny request. */
    if (size > BLOCK_SIZE_LIMIT) return NULL;
    block_header* header = (block_header*)HeapAlloc(GetProcessHeap(), 0, size + BLOCK_HEADER_SIZE);
    return header ? block_of(header, size, size) : NULL;
}

void* program_realloc(void* block, size_t size) {
    if (!block) return program_alloc(size);
    if (size > BLOCK_SIZE_LIMIT) return NULL;
    /* The header moves with the contents, so it is written again at the address returned. When the
       resize fails, the old block and its header stay valid and remain the caller's. */
    block_header* header =
        (block_header*)HeapReAlloc(GetProcessHeap(), 0, header_of(block), size + BLOCK_HEADER_SIZE);
    return header ? block_of(header, size, size) : NULL;
}

void program_free(void* block) {
    /* Null must be caught before header_of, which would turn it into a non-null pointer. */
    if (block) HeapFree(GetProcessHeap(), 0, header_of(block));
}

size_t program_size(const void* block) { return header_of(block)->size; }

const char* program_heap_name(void) { return "process-heap"; }
