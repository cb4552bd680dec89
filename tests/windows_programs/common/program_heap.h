/* The heap that a program's libraries allocate from. It is fixed when the
 * program is built: VellumNew.dll, the C runtime's malloc, or the process
 * heap. The three builds of one host differ in nothing else, so their
 * outputs must be equal and their times compare the heaps alone.
 *
 * Every block carries a small header with the size the caller asked for, so
 * that a library that asks a block's size gets the same answer on each heap.
 */
#ifndef PROGRAM_HEAP_H
#define PROGRAM_HEAP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An 8-aligned block of at least size bytes, or null. */
void* program_alloc(size_t size);

/* The block resized to size bytes, its contents kept up to the smaller size;
 * null (with the block left alone) when no room is found. A null block is
 * allocated; a zero size is kept as a zero-byte block. */
void* program_realloc(void* block, size_t size);

/* Releases a block of program_alloc or program_realloc; null is ignored. */
void program_free(void* block);

/* The size the block was last asked for. */
size_t program_size(const void* block);

/* "vellum", "msvcrt" or "process-heap". */
const char* program_heap_name(void);

#ifdef __cplusplus
}
#endif

#endif
