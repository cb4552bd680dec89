/* SQLite calls whose every result code is checked: any error ends the
 * program with a message naming the statement, and a non-zero exit. */
#ifndef DB_H
#define DB_H

#include <stdint.h>

#include "sqlite3.h"

/* Ends the program: what failed, and SQLite's message when there is a
 * connection. */
_Noreturn void db_fail(sqlite3* db, const char* what);

/* Ends the program unless rc is SQLITE_OK. */
void db_check(sqlite3* db, int rc, const char* what);

/* Runs statements that return no rows. */
void db_exec(sqlite3* db, const char* sql);

sqlite3_stmt* db_prepare(sqlite3* db, const char* sql);

/* One step: true for a row, false when done; anything else fails. */
int db_step(sqlite3_stmt* statement);

/* Steps a statement that returns no rows, then makes it ready to bind again. */
void db_run(sqlite3_stmt* statement);

void db_finalize(sqlite3_stmt* statement);

void db_bind_int(sqlite3_stmt* statement, int index, int64_t value);
void db_bind_double(sqlite3_stmt* statement, int index, double value);
/* The text is copied by SQLite, so the caller's buffer may change at once. */
void db_bind_text(sqlite3_stmt* statement, int index, const char* text, int length);

/* The first column of the only row of a query. */
int64_t db_query_int(sqlite3* db, const char* sql);

#endif
