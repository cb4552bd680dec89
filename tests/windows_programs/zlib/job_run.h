/* One job: a configuration run once, in one round, on one worker thread.
 * Its result is kept until every job has run and is printed in job order. */
#ifndef ZLIB_HOST_JOB_RUN_H
#define ZLIB_HOST_JOB_RUN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include "job_table.h"
#include "sample_data.h"
#include "stream_heap.h"

#define JOB_ERROR_ROOM 240
#define GZIP_TEXT_ROOM 48

/* What a job leaves behind; everything but error is the same on every heap. */
typedef struct job_result {
    uint64_t digest; /* over every compressed byte, in order */
    unsigned long long input_bytes;
    unsigned long long output_bytes;
    uint32_t crc;      /* crc32 of every input byte, in order */
    unsigned streams;  /* deflate and inflate streams initialised */
    unsigned refusals; /* allocations refused and recovered from */
    stream_heap heap;
    bool failed;
    char error[JOB_ERROR_ROOM];
} job_result;

/* A gzip header as sent, with the room its strings need while the stream
 * still points at them. */
typedef struct gzip_header_text {
    gz_header header;
    char name[GZIP_TEXT_ROOM];
    char comment[GZIP_TEXT_ROOM];
    unsigned char extra[GZIP_TEXT_ROOM];
} gzip_header_text;

typedef struct job_run {
    const job_config* config;
    unsigned config_index;
    unsigned round;
    unsigned buffer_index;
    const unsigned char* dictionary;
    size_t dictionary_length;
    program_random data_random;  /* draws the buffers */
    program_random chunk_random; /* draws the chunk sizes */
    gzip_header_text sent;
    gzip_header_text received;
    job_result* result;
} job_run;

/* Records the first failure of the job; returns false for the caller to
 * pass on. In C11 MinGW's printf family is its own, which knows %zu. */
bool job_fail(job_run* run, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

/* The amount for the next call: a varied count up to limit, never more than
 * remaining; a zero limit is all of remaining. */
size_t job_chunk(job_run* run, size_t limit, size_t remaining);

#endif
