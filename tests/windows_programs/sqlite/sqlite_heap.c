/*
 * Routes SQLite's memory calls to the program heap and counts those that succeed. Blocks are
 * counted in when allocated and out when freed, so live_blocks is zero once each has come back.
 */
#include "sqlite_heap.h"

#include <stddef.h>

#include "program_heap.h"
#include "sqlite3.h"

/* Sizes SQLite asks for are rounded up to this, so that the size a block
 * reports is the size it was given. */
#define SIZE_ROUNDING 8

static sqlite_heap_counts counts;

static void* heap_malloc(int size) {
    void* block = program_alloc((size_t)size);
    if (block) {
        ++counts.allocations;
        ++counts.live_blocks;
    }
    return block;
}

static void heap_free(void* block) {
    if (!block) return;
    ++counts.releases;
    --counts.live_blocks;
    program_free(block);
}

/* A null block makes this an allocation, counted as such. A resize leaves live_blocks alone, and a
   failed one counts nothing. */
static void* heap_realloc(void* block, int size) {
    if (!block) return heap_malloc(size);
    void* resized = program_realloc(block, (size_t)size);
    if (resized) ++counts.resizes;
    return resized;
}

static int heap_size(void* block) { return block ? (int)program_size(block) : 0; }

/* Works because the rounding is a power of two: 13 becomes 20, and clearing the low three bits
   gives 16; 16 stays 16. */
static int heap_roundup(int size) { return (size + SIZE_ROUNDING - 1) & ~(SIZE_ROUNDING - 1); }

static int heap_init(void* unused) {
    (void)unused;
    return SQLITE_OK;
}

static void heap_shutdown(void* unused) { (void)unused; }

int sqlite_heap_install(void) {
    static const sqlite3_mem_methods methods = {
        .xMalloc = heap_malloc,
        .xFree = heap_free,
        .xRealloc = heap_realloc,
        .xSize = heap_size,
        .xRoundup = heap_roundup,
        .xInit = heap_init,
        .xShutdown = heap_shutdown,
        .pAppData = NULL,
    };
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}

sqlite_heap_counts sqlite_heap_counted(void) { return counts; }
