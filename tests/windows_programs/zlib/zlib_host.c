/* zlib on the program heap: many deflate and inflate streams over varied
 * data, at every level, strategy, window size and several memory levels, in
 * the zlib, gzip and raw formats, on four threads. Every round trip is
 * compared byte for byte; each configuration's sizes, checksums and digest
 * of the compressed bytes are printed in a fixed order, so the output is
 * the same on every heap.
 *
 *   zlib_<heap>.exe [scale]    (the scale is the number of rounds)
 */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include "job_pool.h"
#include "job_table.h"
#include "program_heap.h"
#include "program_report.h"
#include "round_trip.h"
#include "sample_data.h"
#include "stream_heap.h"

#define WORKER_THREADS 4u
#define DICTIONARY_LENGTH 2048u
#define DICTIONARY_SEED 0xd1c7u
#define DESCRIPTION_ROOM 128

/* orders[i] and results[i] belong to the same job, and both arrays hold one entry per job. */
typedef struct workload {
    job_order* orders;
    job_result* results;
} workload;

/* Each index touches its own order and result, so the worker threads share no result slot and need
   no lock here. */
static void run_one(void* context, size_t index) {
    workload* work = (workload*)context;
    run_job(&work->orders[index], &work->results[index]);
}

/* A request whose size overflows must be refused without reaching the heap. */
static bool overflow_refused(void) {
    stream_heap heap;
    stream_heap_init(&heap);
    /* The product is 0x100010000, which a 32-bit size_t would cut to 0x10000, a small block for a
       huge request. There the guard divides 0xffffffff by 0x10001, gets 0xffff, and refuses
       because 0x10000 items is more. */
    voidpf block = stream_heap_alloc(&heap, 0x10000u, 0x10001u);
    if (block == Z_NULL && heap.allocations == 0) return true;
    stream_heap_free(&heap, block);
    fprintf(stderr, "zlib host: an overflowing request was granted\n");
    return false;
}

/* Sums over the configurations; the digest chains each line's digest, so it depends on the order
   of the print_config calls. */
typedef struct totals {
    unsigned long long input_bytes, output_bytes, zlib_bytes;
    unsigned long streams, allocations, refusals;
    uint64_t digest;
} totals;

/* One line for a configuration, its rounds taken in order. */
static void print_config(unsigned index, const job_config* config, const job_result* results, unsigned rounds,
                         unsigned config_count, totals* sum) {
    job_result line = {.digest = PROGRAM_DIGEST_SEED};
    for (unsigned round = 0; round < rounds; ++round) {
        /* Results lie round by round: with 10 configurations, round 2 of configuration 3 is at 2 *
           10 + 3 = 23, matching how main lays out the orders. */
        const job_result* result = &results[(size_t)round * config_count + index];
        line.digest = program_digest(line.digest, &result->digest, sizeof result->digest);
        /* Multiplying first makes the order of rounds count: CRCs 5 and 7 give 5 * 31 + 7 = 162,
           the reverse 222. */
        line.crc = line.crc * 31u + result->crc;
        line.input_bytes += result->input_bytes;
        line.output_bytes += result->output_bytes;
        line.streams += result->streams;
        line.refusals += result->refusals;
        line.heap.allocations += result->heap.allocations;
        line.heap.bytes += result->heap.bytes;
        /* Every job result has a heap record of its own, so peaks are not added up; the line shows
           the largest of its rounds. */
        if (result->heap.peak_bytes > line.heap.peak_bytes) line.heap.peak_bytes = result->heap.peak_bytes;
    }
    char description[DESCRIPTION_ROOM];
    job_config_describe(config, description, sizeof description);
    printf("%3u %s | in %llu out %llu crc %08lx digest %016llx streams %u allocs %lu bytes %llu peak %lu",
           index, description, line.input_bytes, line.output_bytes, (unsigned long)line.crc,
           (unsigned long long)line.digest, line.streams, line.heap.allocations, line.heap.bytes,
           (unsigned long)line.heap.peak_bytes);
    /* Other configurations print no count, though theirs still enters the total. */
    if (config->use == USE_REFUSAL) printf(" refusals %u", line.refusals);
    printf("\n");
    sum->input_bytes += line.input_bytes;
    sum->output_bytes += line.output_bytes;
    sum->zlib_bytes += line.heap.bytes;
    sum->streams += line.streams;
    sum->allocations += line.heap.allocations;
    sum->refusals += line.refusals;
    sum->digest = program_digest(sum->digest, &line.digest, sizeof line.digest);
}

/* Relies on orders and results being parallel: the order supplies the configuration number for the
   error text in the result. */
static unsigned report_failures(const job_result* results, size_t count, const job_order* orders) {
    unsigned failures = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!results[i].failed) continue;
        fprintf(stderr, "zlib host: configuration %u, %s\n", orders[i].config_index, results[i].error);
        failures++;
    }
    return failures;
}

int main(int argc, char** argv) {
    unsigned rounds = program_scale(argc, argv, "zlib_host [scale]");
    if (!overflow_refused()) return 1;
    /* The orders point into this table and at the dictionary below, so both have to stay in place
       until the pool is done. */
    static job_config table[JOB_TABLE_CAPACITY];
    unsigned config_count = (unsigned)job_table_build(table);
    size_t job_count = (size_t)config_count * rounds;

    unsigned char dictionary[DICTIONARY_LENGTH];
    /* A fixed seed starts the dictionary's generator from the same state in every run, as
       repeatable compressed bytes require. */
    program_random dictionary_random = random_seeded(DICTIONARY_SEED);
    sample_fill(DATA_TEXT, &dictionary_random, dictionary, sizeof dictionary);

    workload work = {(job_order*)program_alloc(job_count * sizeof(job_order)),
                     (job_result*)program_alloc(job_count * sizeof(job_result))};
    if (!work.orders || !work.results) {
        fprintf(stderr, "zlib host: no memory for %zu jobs\n", job_count);
        return 1;
    }
    for (size_t i = 0; i < job_count; ++i)
        work.orders[i] = (job_order){.config = &table[i % config_count],
                                     .config_index = (unsigned)(i % config_count),
                                     .round = (unsigned)(i / config_count),
                                     .dictionary = dictionary,
                                     .dictionary_length = sizeof dictionary};

    double start = program_seconds();
    bool ran = job_pool_run(job_count, WORKER_THREADS, run_one, &work);
    /* Only the pool's work is timed, and the figure goes to program_report rather than into the
       result lines, which must not vary between runs. */
    double seconds = program_seconds() - start;

    printf("zlib %s, %u configurations, %u rounds, %u threads\n", zlibVersion(), config_count, rounds,
           WORKER_THREADS);
    totals sum = {.digest = PROGRAM_DIGEST_SEED};
    for (unsigned i = 0; i < config_count; ++i)
        print_config(i, &table[i], work.results, rounds, config_count, &sum);
    printf("total: in %llu out %llu streams %lu allocs %lu bytes %llu refusals %lu digest %016llx\n",
           sum.input_bytes, sum.output_bytes, sum.streams, sum.allocations, sum.zlib_bytes, sum.refusals,
           (unsigned long long)sum.digest);
    /* Flushed before the failures go to stderr, so the results come first where both streams reach
       the same place. */
    fflush(stdout);

    unsigned failures = report_failures(work.results, job_count, work.orders);
    program_free(work.results);
    program_free(work.orders);
    program_report(seconds);
    /* A pool that reports false fails the program even when no result is marked failed. */
    if (!ran || failures) {
        fprintf(stderr, "zlib host: %u of %zu jobs failed\n", failures, job_count);
        return 1;
    }
    return 0;
}
