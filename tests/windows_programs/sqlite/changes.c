/*
 * Churns a filled database of documents, comments and tags with random rewrites, bulk updates that
 * lengthen and shorten text, changes that are undone, and deletes. The functions work on one
 * corpus, sharing its connection, and the rewrites also use its random generator and last ids.
 * Each function closes the transactions and savepoints it opens, so the next can start its own.
 * The undone changes are checked by comparing table digests from before and after.
 */
#include <inttypes.h>
#include <stdio.h>

#include "db.h"
#include "digest.h"
#include "workload.h"

/* Rewrites made in one transaction. */
#define REWRITE_BATCH 200
/* One rewrite in this many also replaces a comment. */
#define COMMENT_CHURN_EVERY 2

/* Prepared once and run again for every rewrite, which saves parsing the SQL each time. */
typedef struct rewrite_statements {
    sqlite3_stmt* document;
    sqlite3_stmt* drop_comment;
    sqlite3_stmt* add_comments;
} rewrite_statements;

/* Ids are drawn from 1 to the last one, so both last ids must be positive and fit in 32 bits. An
   id without a row makes the UPDATE change nothing, which is no error. */
static void rewrite_one(corpus* c, const rewrite_statements* s, int64_t round) {
    int64_t id = 1 + random_below(&c->random, (uint32_t)c->last_document_id);
    db_bind_text(s->document, 1, c->text, corpus_fill(c, text_body_length(&c->random)));
    db_bind_int(s->document, 2, id);
    db_run(s->document);
    /* Odd rounds end here; rounds 0, 2, 4 and so on go on to the comments. */
    if (round % COMMENT_CHURN_EVERY) return;
    /* The comment may be gone already; deleting nothing is no error. */
    db_bind_int(s->drop_comment, 1, 1 + random_below(&c->random, (uint32_t)c->last_comment_id));
    db_run(s->drop_comment);
    load_comments(c, s->add_comments, id);
}

void change_rewrite_documents(corpus* c, int64_t count) {
    rewrite_statements s = {
        .document =
            db_prepare(c->db, "UPDATE documents SET body = ?1, revision = revision + 1 WHERE id = ?2"),
        .drop_comment = db_prepare(c->db, "DELETE FROM comments WHERE id = ?1"),
        .add_comments = db_prepare(c->db, COMMENT_INSERT),
    };
    /* The inner loop advances done, so this one has no step of its own. A count of 450 commits
       batches of 200, 200 and 50; a count of 0 opens no transaction. */
    for (int64_t done = 0; done < count;) {
        db_exec(c->db, "BEGIN");
        for (int i = 0; i < REWRITE_BATCH && done < count; ++i, ++done) rewrite_one(c, &s, done);
        db_exec(c->db, "COMMIT");
    }
    db_finalize(s.document);
    db_finalize(s.drop_comment);
    db_finalize(s.add_comments);
}

/* The updates build on each other, so their order matters. Document 30 meets the first three
   conditions: a body of 100 characters with a title of 9 grows to 110, doubles to 221 and is cut
   to 221 / 4 + 1 = 56, and its revision rises by 3. The statements after COMMIT each commit on
   their own. */
void change_grow_and_shrink(corpus* c) {
    db_exec(c->db,
            "BEGIN;"
            "UPDATE documents SET body = body || ' ' || title, revision = revision + 1 WHERE id % 3 = 0;"
            "UPDATE documents SET body = body || ' ' || body, revision = revision + 1"
            " WHERE id % 5 = 0 AND length(body) < 4096;"
            "UPDATE documents SET body = substr(body, 1, length(body) / 4 + 1), revision = revision + 1"
            " WHERE id % 7 = 2;"
            "COMMIT;"
            "UPDATE comments SET body = upper(body) || ' (edited)' WHERE votes > 80;"
            "UPDATE comments SET body = substr(body, 1, 20) WHERE votes < 10 AND length(body) > 200;"
            "UPDATE documents SET title = title || ' #' ||"
            " (SELECT count(*) FROM comments c WHERE c.document_id = documents.id) WHERE id % 4 = 1;");
}

/* The connection has no error to report when digests differ, hence the separate message and the
   NULL. */
static void require_same(sqlite3* db, const char* what, result_digest before, const char* sql) {
    result_digest after = digest_query(db, sql);
    if (after.rows != before.rows || after.digest != before.digest) {
        fprintf(stderr, "sqlite host: %s changed what was rolled back\n", what);
        db_fail(NULL, "rolling back");
    }
}

/* The queries fix the row order, so that equal contents give equal digests. */
void change_and_roll_back(corpus* c) {
    static const char* const documents = "SELECT * FROM documents ORDER BY id";
    static const char* const comments = "SELECT * FROM comments ORDER BY id";
    static const char* const tags = "SELECT * FROM tags ORDER BY tag, document_id";
    result_digest documents_before = digest_query(c->db, documents);
    result_digest comments_before = digest_query(c->db, comments);
    db_exec(c->db,
            "BEGIN;"
            "DELETE FROM comments WHERE votes % 2 = 0;"
            "UPDATE documents SET body = title || body || title WHERE id % 2 = 1;"
            "INSERT INTO documents(author_id, title, body, score)"
            " SELECT author_id, upper(title), body, score / 2 FROM documents WHERE id % 3 = 1;"
            "ROLLBACK;");
    require_same(c->db, "a rolled-back transaction", documents_before, documents);
    require_same(c->db, "a rolled-back transaction", comments_before, comments);

    result_digest tags_before = digest_query(c->db, tags);
    /* Releasing the inner savepoint only merges it into the outer one, so rolling back to the
       outer undoes the inserted copies as well. ROLLBACK TO leaves its savepoint open; the last
       RELEASE ends it. */
    db_exec(c->db,
            "SAVEPOINT outer_changes;"
            "DELETE FROM tags WHERE tag < 'm';"
            "SAVEPOINT inner_changes;"
            "INSERT INTO tags SELECT 'copy-' || tag, document_id FROM tags;"
            "RELEASE inner_changes;"
            "ROLLBACK TO outer_changes;"
            "RELEASE outer_changes;");
    require_same(c->db, "a rolled-back savepoint", tags_before, tags);

    /* This deletion is meant to last, so it comes after the tags are compared. The tag count
       printed below was taken before it. */
    db_exec(c->db,
            "SAVEPOINT kept;"
            "DELETE FROM tags WHERE tag = 'xenon';"
            "RELEASE kept;");
    printf("rolled-back changes left %" PRId64 " documents, %" PRId64 " comments and %" PRId64
           " tags as they were\n",
           documents_before.rows, comments_before.rows, tags_before.rows);
}

/* Documents go first, because the next two statements find orphans by looking for documents that
   no longer exist. */
void change_delete(corpus* c) {
    db_exec(c->db,
            "DELETE FROM documents WHERE id % 11 = 3 OR score < 5;"
            "DELETE FROM comments WHERE document_id NOT IN (SELECT id FROM documents);"
            "DELETE FROM tags WHERE document_id NOT IN (SELECT id FROM documents);"
            "DELETE FROM comments WHERE votes < 3;");
}
