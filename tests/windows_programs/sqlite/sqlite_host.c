/* SQLite on the program heap: an in-memory database of authors, documents,
 * comments and tags, loaded, queried, changed, rolled back, deleted from,
 * vacuumed and checked. Results and a digest of every table go to standard
 * output, which must be the same on every heap. */
#include <inttypes.h>
#include <stdio.h>

#include "db.h"
#include "digest.h"
#include "program_report.h"
#include "sqlite_heap.h"
#include "workload.h"

/* Rows at scale 1; every count grows linearly with the scale. */
#define AUTHORS_PER_SCALE 100
#define DOCUMENTS_PER_SCALE 1500
/* Documents rewritten, and added after the deletes, as shares of those
 * first loaded. */
#define REWRITE_DIVISOR 4
#define REFILL_DIVISOR 5
#define WORKLOAD_SEED 0x5153c0de2024ull

static corpus c;

static void print_page_counts(const char* label) {
    printf("pages %s: %" PRId64 " in use, %" PRId64 " free\n", label, db_query_int(c.db, "PRAGMA page_count"),
           db_query_int(c.db, "PRAGMA freelist_count"));
}

static void run_workload(unsigned scale) {
    int64_t documents = (int64_t)DOCUMENTS_PER_SCALE * scale;
    load_schema(&c);
    load_authors(&c, (int64_t)AUTHORS_PER_SCALE * scale);
    load_documents(&c, documents);
    load_indexes(&c);
    query_totals(&c, "after loading");
    query_report(&c);

    change_rewrite_documents(&c, documents / REWRITE_DIVISOR);
    change_grow_and_shrink(&c);
    change_and_roll_back(&c);
    query_totals(&c, "after changes");
    query_sorted_digests(&c);

    change_delete(&c);
    load_documents(&c, documents / REFILL_DIVISOR);
    query_totals(&c, "after deletes and refill");
    query_report(&c);
    query_temporary_table(&c);

    query_check_integrity(&c);
    print_page_counts("before VACUUM");
    db_exec(c.db, "VACUUM");
    print_page_counts("after VACUUM");
    query_check_integrity(&c);
    printf("all tables' digest %016" PRIx64 "\n", digest_tables(c.db, "main"));
}

/* Every block SQLite took must be back once it has shut down. */
static void check_heap_returned(void) {
    sqlite_heap_counts counts = sqlite_heap_counted();
    printf("heap calls: %" PRIu64 " allocations, %" PRIu64 " resizes, %" PRIu64 " releases\n",
           counts.allocations, counts.resizes, counts.releases);
    if (counts.live_blocks != 0) {
        fprintf(stderr, "sqlite host: %" PRId64 " blocks were never released\n", counts.live_blocks);
        db_fail(NULL, "returning every block");
    }
}

int main(int argc, char** argv) {
    unsigned scale = program_scale(argc, argv, "sqlite_<heap> [scale]  (scale 1 to 1000, default 1)");
    db_check(NULL, sqlite_heap_install(), "sqlite3_config(SQLITE_CONFIG_MALLOC)");
    db_check(NULL, sqlite3_initialize(), "sqlite3_initialize");
    double start = program_seconds();

    c.random = random_seeded(WORKLOAD_SEED);
    int opened = sqlite3_open_v2(":memory:", &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL);
    db_check(c.db, opened, "opening an in-memory database");
    run_workload(scale);
    db_check(c.db, sqlite3_close(c.db), "sqlite3_close");
    c.db = NULL;
    db_check(NULL, sqlite3_shutdown(), "sqlite3_shutdown");

    double elapsed = program_seconds() - start;
    check_heap_returned();
    /* The results first, so that they come out whole before the report. */
    fflush(stdout);
    program_report(elapsed);
    return 0;
}
