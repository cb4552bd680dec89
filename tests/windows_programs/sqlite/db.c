/*
 * Funnels SQLite results into db_fail, which exits, so callers handle no error codes. A statement
 * is prepared, bound, then either run with db_run, which readies it for reuse, or read row by row
 * with db_step, and at last finalized by its owner. Helpers that take a statement get the
 * connection from it.
 */
#include "db.h"

#include <stdio.h>
#include <stdlib.h>

void db_fail(sqlite3* db, const char* what) {
    if (db)
        fprintf(stderr, "sqlite host: %s failed: %s (%d)\n", what, sqlite3_errmsg(db),
                sqlite3_extended_errcode(db));
    else
        fprintf(stderr, "sqlite host: %s failed\n", what);
    exit(1);
}

void db_check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK) db_fail(db, what);
}

void db_exec(sqlite3* db, const char* sql) { db_check(db, sqlite3_exec(db, sql, NULL, NULL, NULL), sql); }

/* Only the first statement in sql is compiled, as the pointer to the rest is not asked for. */
sqlite3_stmt* db_prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = NULL;
    db_check(db, sqlite3_prepare_v2(db, sql, -1, &statement, NULL), sql);
    return statement;
}

int db_step(sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) return 0;
    db_fail(sqlite3_db_handle(statement), sqlite3_sql(statement));
}

void db_run(sqlite3_stmt* statement) {
    sqlite3* db = sqlite3_db_handle(statement);
    if (db_step(statement)) db_fail(db, "a statement that returns no rows returned one");
    db_check(db, sqlite3_reset(statement), sqlite3_sql(statement));
    /* A reset keeps the old bindings; clearing them makes a parameter left unbound next time NULL
       instead of the previous value. */
    db_check(db, sqlite3_clear_bindings(statement), sqlite3_sql(statement));
}

void db_finalize(sqlite3_stmt* statement) {
    /* The connection must be fetched first, since the statement may not be used once finalized. */
    sqlite3* db = sqlite3_db_handle(statement);
    db_check(db, sqlite3_finalize(statement), "finalize");
}

void db_bind_int(sqlite3_stmt* statement, int index, int64_t value) {
    db_check(sqlite3_db_handle(statement), sqlite3_bind_int64(statement, index, value), "bind");
}

void db_bind_double(sqlite3_stmt* statement, int index, double value) {
    db_check(sqlite3_db_handle(statement), sqlite3_bind_double(statement, index, value), "bind");
}

void db_bind_text(sqlite3_stmt* statement, int index, const char* text, int length) {
    db_check(sqlite3_db_handle(statement),
             sqlite3_bind_text(statement, index, text, length, SQLITE_TRANSIENT), "bind");
}

/* Exactly one row is required: none or a second ends the program. A NULL value reads as 0. */
int64_t db_query_int(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = db_prepare(db, sql);
    if (!db_step(statement)) db_fail(db, sql);
    int64_t value = sqlite3_column_int64(statement, 0);
    if (db_step(statement)) db_fail(db, "a query for one value returned more rows");
    db_finalize(statement);
    return value;
}
