/* Digests of query results and of whole tables, so that the output shows
 * every row without printing it. */
#ifndef DIGEST_H
#define DIGEST_H

#include <stdint.h>

#include "sqlite3.h"

typedef struct result_digest {
    uint64_t digest;
    int64_t rows;
} result_digest;

/* Every column of every row the query returns, in its order: each value's
 * type, then its bytes. */
result_digest digest_query(sqlite3* db, const char* sql);

/* Prints, for every table of the schema ("main" or "temp"), in name order,
 * its rows and the digest of all of them sorted on every column. Returns the
 * digest of all the tables' digests. */
uint64_t digest_tables(sqlite3* db, const char* schema);

#endif
