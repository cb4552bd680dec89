/* SQLite's allocator on the program heap, with a count of the calls it makes
 * so that the host can show every block came back. */
#ifndef SQLITE_HEAP_H
#define SQLITE_HEAP_H

#include <stdint.h>

typedef struct sqlite_heap_counts {
    uint64_t allocations;
    uint64_t resizes;
    uint64_t releases;
    int64_t live_blocks;
} sqlite_heap_counts;

/* Makes the program heap SQLite's allocator; call before sqlite3_initialize.
 * Returns SQLite's result code. */
int sqlite_heap_install(void);

/* The calls SQLite has made so far. */
sqlite_heap_counts sqlite_heap_counted(void);

#endif
