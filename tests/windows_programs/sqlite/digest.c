/*
 * Boils query results and whole schemas down to 64-bit digests, so that two states can be compared
 * without keeping their rows. digest_query chains every column of every row into one running
 * value, and digest_tables does so for each table in name order, then chains the table digests.
 * Because the values are chained, callers should give their queries a fixed row order.
 */
#include "digest.h"

#include <inttypes.h>
#include <stdio.h>

#include "db.h"
#include "program_report.h"

static uint64_t digest_value(uint64_t digest, sqlite3_stmt* row, int column) {
    int type = sqlite3_column_type(row, column);
    /* The type goes in ahead of the value, so the integer 1 and the text '1' differ, and a NULL
       still leaves a mark although it has no bytes. */
    unsigned char tag = (unsigned char)type;
    digest = program_digest(digest, &tag, sizeof tag);
    switch (type) {
        case SQLITE_INTEGER: {
            int64_t value = sqlite3_column_int64(row, column);
            return program_digest(digest, &value, sizeof value);
        }
        case SQLITE_FLOAT: {
            double value = sqlite3_column_double(row, column);
            return program_digest(digest, &value, sizeof value);
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            /* The length first, so that adjacent values cannot run together. */
            const void* bytes = type == SQLITE_TEXT ? (const void*)sqlite3_column_text(row, column)
                                                    : sqlite3_column_blob(row, column);
            /* Asked for after the text or blob was fetched, so that the length fits the form just
               returned. */
            int32_t length = sqlite3_column_bytes(row, column);
            digest = program_digest(digest, &length, sizeof length);
            /* SQLite may return a null pointer for an empty blob, so bytes is not passed on when
               the length is 0. */
            return length ? program_digest(digest, bytes, (size_t)length) : digest;
        }
        default:
            return digest;
    }
}

/* A query without rows yields the bare seed and a count of 0. */
result_digest digest_query(sqlite3* db, const char* sql) {
    result_digest result = {.digest = PROGRAM_DIGEST_SEED, .rows = 0};
    sqlite3_stmt* query = db_prepare(db, sql);
    int columns = sqlite3_column_count(query);
    while (db_step(query)) {
        for (int column = 0; column < columns; ++column)
            result.digest = digest_value(result.digest, query, column);
        ++result.rows;
    }
    db_finalize(query);
    return result;
}

/* The statement is prepared but never stepped: the column count is known without reading a row. %w
   doubles any quote inside a name, so unusual names stay valid identifiers. */
static int column_count(sqlite3* db, const char* schema, const char* table) {
    char* sql = sqlite3_mprintf("SELECT * FROM \"%w\".\"%w\"", schema, table);
    if (!sql) db_fail(db, "formatting a query");
    sqlite3_stmt* shape = db_prepare(db, sql);
    int columns = sqlite3_column_count(shape);
    db_finalize(shape);
    sqlite3_free(sql);
    return columns;
}

/* "ORDER BY 1, 2, ..., n": a fixed order for any table, with or without a
 * rowid; rows that tie are equal, so their order cannot change the digest. */
static result_digest digest_table(sqlite3* db, const char* schema, const char* table) {
    int columns = column_count(db, schema, table);
    sqlite3_str* sql = sqlite3_str_new(db);
    sqlite3_str_appendf(sql, "SELECT * FROM \"%w\".\"%w\" ORDER BY 1", schema, table);
    /* Column 1 is already in the text; three columns give "ORDER BY 1, 2, 3". */
    for (int column = 2; column <= columns; ++column) sqlite3_str_appendf(sql, ", %d", column);
    /* An error sticks to the string builder, so one check covers all the appends. It must come
       before the finish, which destroys the builder. */
    db_check(db, sqlite3_str_errcode(sql), "formatting a query");
    char* text = sqlite3_str_finish(sql);
    result_digest result = digest_query(db, text);
    sqlite3_free(text);
    return result;
}

uint64_t digest_tables(sqlite3* db, const char* schema) {
    /* The doubled percent sign becomes one in the SQL, and the escaped underscore matches only
       itself, so "sqlite_stat1" is left out while a table named "sqlitedata" is kept. */
    char* sql = sqlite3_mprintf(
        "SELECT name FROM \"%w\".sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%%' ESCAPE "
        "'\\'"
        " ORDER BY name",
        schema);
    if (!sql) db_fail(db, "formatting a query");
    sqlite3_stmt* tables = db_prepare(db, sql);
    uint64_t all = PROGRAM_DIGEST_SEED;
    while (db_step(tables)) {
        /* The name belongs to SQLite and lasts until the next step of this statement; digest_table
           steps only others, so it is still valid for printing. */
        const char* table = (const char*)sqlite3_column_text(tables, 0);
        result_digest table_digest = digest_table(db, schema, table);
        printf("table %s.%s: %" PRId64 " rows, digest %016" PRIx64 "\n", schema, table, table_digest.rows,
               table_digest.digest);
        all = program_digest(all, &table_digest.digest, sizeof table_digest.digest);
    }
    db_finalize(tables);
    sqlite3_free(sql);
    return all;
}
