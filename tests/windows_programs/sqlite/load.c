/*
 * Builds the workload's tables and fills them with rows drawn from the corpus's seeded generator.
 * The schema has to exist before rows go in, and authors have to be loaded before documents,
 * because documents and comments pick their author among the ids already handed out. A document's
 * comments and tags go in within the same transaction as the document. The id counters live in the
 * corpus and carry on between calls, so a second load adds new ids after the first. The order of
 * the random draws decides the data: moving one changes the rows that follow.
 */
#include <stdio.h>

#include "db.h"
#include "workload.h"

/* Documents inserted in one transaction. */
#define LOAD_BATCH 250
/* Comments and tags a document gets: up to one less than these. */
#define COMMENTS_LIMIT 5
#define TAGS_LIMIT 5
/* A step through the vocabulary that visits every word before repeating, so
 * that one document's tags differ. */
#define TAG_STEP 7
#define TITLE_WORDS_MIN 2
#define TITLE_WORDS_MAX 6
#define BORN_FIRST 1940
#define BORN_SPAN 60
#define SCORE_STEPS 100000
#define SCORE_STEPS_PER_POINT 100.0
#define VOTES_LIMIT 100
#define NAME_LENGTH 64

static const char* const countries[] = {
    "Argentina", "Brazil", "Canada", "Denmark", "Egypt",   "Finland", "Ghana", "Hungary",
    "India",     "Japan",  "Kenya",  "Latvia",  "Mexico",  "Norway",  "Oman",  "Peru",
    "Qatar",     "Russia", "Spain",  "Togo",    "Uruguay", "Vietnam", "Yemen", "Zambia",
};

#define COUNTRY_COUNT (sizeof countries / sizeof countries[0])

void load_schema(corpus* c) {
    /* An INTEGER PRIMARY KEY is the rowid itself, so these ids need no separate index. The tags
       table has no rowid: its rows live in the primary key's own tree, which also rejects the same
       tag twice on one document. */
    db_exec(c->db,
            "CREATE TABLE authors(id INTEGER PRIMARY KEY, name TEXT NOT NULL, country TEXT NOT NULL,"
            " born INTEGER NOT NULL);"
            "CREATE TABLE documents(id INTEGER PRIMARY KEY, author_id INTEGER NOT NULL,"
            " title TEXT NOT NULL, body TEXT NOT NULL, score REAL NOT NULL,"
            " revision INTEGER NOT NULL DEFAULT 0);"
            "CREATE TABLE comments(id INTEGER PRIMARY KEY, document_id INTEGER NOT NULL,"
            " author_id INTEGER NOT NULL, body TEXT NOT NULL, votes INTEGER NOT NULL);"
            "CREATE INDEX comments_by_document ON comments(document_id);"
            "CREATE TABLE tags(tag TEXT NOT NULL, document_id INTEGER NOT NULL,"
            " PRIMARY KEY(tag, document_id)) WITHOUT ROWID;");
}

void load_authors(corpus* c, int64_t count) {
    sqlite3_stmt* insert =
        db_prepare(c->db, "INSERT INTO authors(id, name, country, born) VALUES(?1, ?2, ?3, ?4)");
    db_exec(c->db, "BEGIN");
    for (int64_t i = 0; i < count; ++i) {
        char name[NAME_LENGTH];
        /* The counter is both the number of authors and the highest id, so 1 +
           random_below(authors) gives an id that was handed out here. */
        int64_t id = ++c->authors;
        /* Separate statements fix the order of the two draws; as arguments of one call, C would
           leave it open and the names could differ between compilers. */
        const char* first = text_word(random_below(&c->random, text_word_count()));
        const char* last = text_word(random_below(&c->random, text_word_count()));
        int length = snprintf(name, sizeof name, "%s %s-%d", first, last, (int)id);
        db_bind_int(insert, 1, id);
        db_bind_text(insert, 2, name, length);
        db_bind_text(insert, 3, countries[random_below(&c->random, COUNTRY_COUNT)], -1);
        db_bind_int(insert, 4, BORN_FIRST + random_below(&c->random, BORN_SPAN));
        db_run(insert);
    }
    db_exec(c->db, "COMMIT");
    db_finalize(insert);
}

/* A few words, a title's worth. */
static int fill_title(corpus* c) {
    uint32_t count = random_between(&c->random, TITLE_WORDS_MIN, TITLE_WORDS_MAX);
    int length = 0;
    /* At most six words of seven letters and five spaces make 47 bytes, far below the buffer's
       size. */
    for (uint32_t i = 0; i < count; ++i)
        length += snprintf(c->text + length, sizeof c->text - (size_t)length, i ? " %s" : "%s",
                           text_word(random_below(&c->random, text_word_count())));
    return length;
}

typedef struct document_statements {
    sqlite3_stmt* document;
    sqlite3_stmt* comment;
    sqlite3_stmt* tag;
} document_statements;

/* The caller keeps ownership of the statement, whose parameters must be numbered as in
   COMMENT_INSERT. The corpus's text buffer is overwritten. */
void load_comments(corpus* c, sqlite3_stmt* insert, int64_t document_id) {
    uint32_t count = random_below(&c->random, COMMENTS_LIMIT);
    for (uint32_t i = 0; i < count; ++i) {
        db_bind_int(insert, 1, ++c->last_comment_id);
        db_bind_int(insert, 2, document_id);
        db_bind_int(insert, 3, 1 + random_below(&c->random, (uint32_t)c->authors));
        db_bind_text(insert, 4, c->text, corpus_fill(c, text_comment_length(&c->random)));
        db_bind_int(insert, 5, random_below(&c->random, VOTES_LIMIT));
        db_run(insert);
    }
}

static void insert_tags(corpus* c, sqlite3_stmt* insert, int64_t document_id) {
    uint32_t count = random_below(&c->random, TAGS_LIMIT);
    uint32_t first = random_below(&c->random, text_word_count());
    for (uint32_t i = 0; i < count; ++i) {
        /* The index may run past the vocabulary, as text_word wraps it: with 48 words and first
           45, four tags take words 45, 4, 11 and 18. A repeated word would break the primary key. */
        db_bind_text(insert, 1, text_word(first + i * TAG_STEP), -1);
        db_bind_int(insert, 2, document_id);
        db_run(insert);
    }
}

static void insert_document(corpus* c, const document_statements* s) {
    int64_t id = ++c->last_document_id;
    db_bind_int(s->document, 1, id);
    db_bind_int(s->document, 2, 1 + random_below(&c->random, (uint32_t)c->authors));
    /* Title and body share c->text, and the body overwrites the title before the row is inserted,
       so the bind must have copied the title by then. */
    db_bind_text(s->document, 3, c->text, fill_title(c));
    db_bind_text(s->document, 4, c->text, corpus_fill(c, text_body_length(&c->random)));
    /* The divisor is a double, so a draw of 12345 gives 123.45; scores run from 0.00 to 999.99. */
    db_bind_double(s->document, 5, random_below(&c->random, SCORE_STEPS) / SCORE_STEPS_PER_POINT);
    db_run(s->document);
    load_comments(c, s->comment, id);
    insert_tags(c, s->tag, id);
}

void load_documents(corpus* c, int64_t count) {
    document_statements s = {
        .document = db_prepare(c->db,
                               "INSERT INTO documents(id, author_id, title, body, score)"
                               " VALUES(?1, ?2, ?3, ?4, ?5)"),
        .comment = db_prepare(c->db, COMMENT_INSERT),
        .tag = db_prepare(c->db, "INSERT INTO tags(tag, document_id) VALUES(?1, ?2)"),
    };
    /* The inner loop advances done, so 300 documents make batches of 250 and 50, and a count of
       zero opens no transaction. */
    for (int64_t done = 0; done < count;) {
        db_exec(c->db, "BEGIN");
        for (int i = 0; i < LOAD_BATCH && done < count; ++i, ++done) insert_document(c, &s);
        db_exec(c->db, "COMMIT");
    }
    db_finalize(s.document);
    db_finalize(s.comment);
    db_finalize(s.tag);
}

void load_indexes(corpus* c) {
    db_exec(c->db,
            "CREATE INDEX documents_by_author ON documents(author_id);"
            "CREATE INDEX documents_by_title ON documents(title);"
            "CREATE INDEX authors_by_country ON authors(country);"
            "CREATE INDEX comments_by_length ON comments(length(body));");
}
