/*
 * Runs the workload's read queries and prints what they return, either row by row or as a row
 * count with a digest. The queries that return several rows sort them, with a unique column or
 * group key as the last sort key, so that ties cannot change the printed order or the digest.
 * Averages and score sums go through SQL printf to fix their digits. The temporary table is
 * created, queried, digested and dropped within one step, and the integrity check ends the program
 * unless SQLite reports a sound database.
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "db.h"
#include "digest.h"
#include "workload.h"

/* Prints a heading, then each row with its columns as SQLite writes them as
 * text, so that numbers print the same way on every heap. */
static void print_query(corpus* c, const char* heading, const char* sql) {
    sqlite3_stmt* query = db_prepare(c->db, sql);
    int columns = sqlite3_column_count(query);
    printf("%s\n", heading);
    while (db_step(query)) {
        for (int column = 0; column < columns; ++column) {
            /* The text belongs to SQLite and lasts until the next step or finalize, so it is
               printed at once. SQL NULL comes back as a null pointer. */
            const unsigned char* text = sqlite3_column_text(query, column);
            printf("%s%s", column ? " | " : "  ", text ? (const char*)text : "NULL");
        }
        fputs("\n", stdout);
    }
    db_finalize(query);
}

static void print_digest(corpus* c, const char* heading, const char* sql) {
    result_digest result = digest_query(c->db, sql);
    printf("%s: %" PRId64 " rows, digest %016" PRIx64 "\n", heading, result.rows, result.digest);
}

void query_totals(corpus* c, const char* label) {
    char heading[128];
    /* The fixed words take 71 characters, which leaves 56 for the label; snprintf would cut a
       longer one. */
    snprintf(heading, sizeof heading,
             "totals %s (authors, documents, comments, tags, body bytes, comment bytes)", label);
    /* Separate subqueries keep the tables from multiplying each other's rows. total() gives 0.0
       for an empty table, where sum() would give NULL. */
    print_query(c, heading,
                "SELECT (SELECT count(*) FROM authors), (SELECT count(*) FROM documents),"
                " (SELECT count(*) FROM comments), (SELECT count(*) FROM tags),"
                " (SELECT total(length(body)) FROM documents), (SELECT total(length(body)) FROM comments)");
}

void query_report(corpus* c) {
    print_query(c, "documents by country (country, documents, body bytes, mean score)",
                "SELECT a.country, count(*), sum(length(d.body)), printf('%.2f', avg(d.score))"
                " FROM documents d JOIN authors a ON a.id = d.author_id"
                " GROUP BY a.country ORDER BY a.country");
    /* The join yields one row per comment, so documents are counted with DISTINCT while count(*)
       counts comments. Authors whose documents have no comments drop out. ORDER BY 4 means the sum
       of votes. */
    print_query(
        c, "most voted authors (name, documents, comments, votes)",
        "SELECT a.name, count(DISTINCT d.id), count(*), sum(c.votes)"
        " FROM authors a JOIN documents d ON d.author_id = a.id JOIN comments c ON c.document_id = d.id"
        " GROUP BY a.id ORDER BY 4 DESC, a.id LIMIT 5");
    print_query(c, "best scored documents (id, score, title)",
                "SELECT id, printf('%.2f', score), title FROM documents ORDER BY score DESC, id LIMIT 5");
    /* The LEFT JOIN keeps documents without comments; count(c.id) skips their NULL and gives 0. */
    print_query(c, "most discussed documents (id, comments, comment bytes)",
                "SELECT d.id, count(c.id), total(length(c.body))"
                " FROM documents d LEFT JOIN comments c ON c.document_id = d.id"
                " GROUP BY d.id ORDER BY 2 DESC, 3 DESC, d.id LIMIT 5");
    /* Only the joined string's length is printed, so the order in which group_concat meets the
       titles does not matter: titles of 10, 12 and 9 characters give 31 plus two 3-character
       separators, 37. */
    print_query(c, "titles by author group (group, documents, joined titles' length, longest body)",
                "SELECT author_id % 13, count(*), length(group_concat(title, ' | ')), max(length(body))"
                " FROM documents GROUP BY 1 ORDER BY 1");
    /* A document appears once per comment, hence DISTINCT. The mean is over comments, so a much
       discussed document weighs more. */
    print_query(c, "commonest tags (tag, documents, mean votes on them)",
                "SELECT t.tag, count(DISTINCT t.document_id), printf('%.3f', avg(c.votes))"
                " FROM tags t LEFT JOIN comments c ON c.document_id = t.document_id"
                " GROUP BY t.tag ORDER BY 2 DESC, t.tag LIMIT 8");
    /* Integer division makes the buckets: 500 characters fall in 0 and 3000 in 2, while 20000
       would give 19, which the two-argument min caps at 16. */
    print_query(
        c, "body sizes (KiB bucket, documents, total score)",
        "WITH sized AS (SELECT min(length(body) / 1024, 16) AS bucket, score FROM documents)"
        " SELECT bucket, count(*), printf('%.2f', sum(score)) FROM sized GROUP BY bucket ORDER BY bucket");
    /* Generates 1, 98, 195 and so on up to the highest id; with 1500 as the highest, the last is
       1456, the sixteenth. The inner join passes over ids that no longer exist. */
    print_query(
        c, "every 97th document (documents, title bytes, body bytes)",
        "WITH RECURSIVE ids(id) AS (SELECT 1 UNION ALL SELECT id + 97 FROM ids"
        " WHERE id + 97 <= (SELECT max(id) FROM documents))"
        " SELECT count(*), sum(length(d.title)), sum(length(d.body)) FROM ids JOIN documents d USING (id)");
}

void query_sorted_digests(corpus* c) {
    print_digest(c, "comments sorted by body", "SELECT id, body FROM comments ORDER BY body, id");
    print_digest(c, "documents sorted by length and title",
                 "SELECT id, title, length(body), upper(substr(body, 1, 40)) FROM documents"
                 " ORDER BY length(body) DESC, title, id");
    /* The id breaks ties in score, so no two documents of an author share a rank. The sum covers a
       document and the two before it by id: lengths 10, 20, 30, 40 give 10, 30, 60, 90. */
    print_digest(c, "documents ranked within author",
                 "SELECT author_id, id, rank() OVER (PARTITION BY author_id ORDER BY score DESC, id),"
                 " sum(length(body)) OVER (PARTITION BY author_id ORDER BY id ROWS BETWEEN 2 PRECEDING AND "
                 "CURRENT ROW)"
                 " FROM documents ORDER BY author_id, id");
    print_digest(c, "bodies with their comments",
                 "SELECT d.id, c.id, replace(d.title, ' ', '_') || ': ' || substr(c.body, 1, 100)"
                 " FROM documents d JOIN comments c ON c.document_id = d.id ORDER BY c.votes, d.title, c.id");
}

void query_temporary_table(corpus* c) {
    db_exec(c->db,
            "CREATE TEMP TABLE author_totals AS"
            " SELECT author_id, count(*) AS documents, sum(length(body)) AS bytes,"
            " group_concat(id, ',') AS ids FROM documents GROUP BY author_id;"
            "CREATE INDEX temp.author_totals_by_bytes ON author_totals(bytes);");
    print_query(
        c, "largest authors (name, documents, bytes, first ids)",
        "SELECT a.name, t.documents, t.bytes, substr(t.ids, 1, 30)"
        " FROM author_totals t JOIN authors a ON a.id = t.author_id ORDER BY t.bytes DESC, a.id LIMIT 3");
    /* The digest has to come before the DROP, which also removes the index. Without the DROP, a
       second call would fail at CREATE. */
    uint64_t all = digest_tables(c->db, "temp");
    printf("temporary tables' digest %016" PRIx64 "\n", all);
    db_exec(c->db, "DROP TABLE author_totals");
}

void query_check_integrity(corpus* c) {
    sqlite3_stmt* check = db_prepare(c->db, "PRAGMA integrity_check");
    int rows = 0, ok = 0;
    while (db_step(check)) {
        const char* line = (const char*)sqlite3_column_text(check, 0);
        /* A sound database gives the single row "ok". Any further row resets ok to 0, and no rows
           at all leave it 0, so both end in db_fail. */
        ok = rows == 0 && line && strcmp(line, "ok") == 0;
        if (!ok) fprintf(stderr, "sqlite host: integrity check: %s\n", line ? line : "NULL");
        ++rows;
    }
    db_finalize(check);
    if (!ok || rows != 1) db_fail(NULL, "PRAGMA integrity_check");
    printf("integrity_check: ok\n");
}
