/* The steps of the SQLite workload, in the order the host runs them. Each
 * step checks its own results and ends the program when one is wrong. */
#ifndef WORKLOAD_H
#define WORKLOAD_H

#include <stdint.h>

#include "sqlite3.h"
#include "text.h"

/* What the steps share: the connection, the generator, the ids handed out
 * so far, and one buffer for generated text (the host allocates nothing per
 * row; SQLite copies what it is given). */
typedef struct corpus {
    sqlite3* db;
    program_random random;
    int64_t authors;
    int64_t last_document_id;
    int64_t last_comment_id;
    char text[TEXT_MAX_LENGTH + 1];
} corpus;

/* Fills the corpus's buffer with length bytes of words; returns the length
 * as SQLite's calls take it. */
static inline int corpus_fill(corpus* c, size_t length) {
    text_fill(&c->random, c->text, length);
    return (int)length;
}

/* load.c: the tables, their rows in batched transactions, the indexes. */
void load_schema(corpus* c);
void load_authors(corpus* c, int64_t count);
void load_documents(corpus* c, int64_t count);
/* Inserts a document's comments, a random few, with COMMENT_INSERT. */
#define COMMENT_INSERT \
    "INSERT INTO comments(id, document_id, author_id, body, votes) VALUES(?1, ?2, ?3, ?4, ?5)"
void load_comments(corpus* c, sqlite3_stmt* insert, int64_t document_id);
void load_indexes(corpus* c);

/* changes.c: rows rewritten, grown, shrunk and deleted; changes undone. */
void change_rewrite_documents(corpus* c, int64_t count);
void change_grow_and_shrink(corpus* c);
void change_and_roll_back(corpus* c);
void change_delete(corpus* c);

/* queries.c: results printed to standard output. */
void query_totals(corpus* c, const char* label);
void query_report(corpus* c);
void query_sorted_digests(corpus* c);
void query_temporary_table(corpus* c);
void query_check_integrity(corpus* c);

#endif
