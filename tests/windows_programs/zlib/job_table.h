/* The configurations the host runs: each names a format, level, strategy,
 * window and memory level, the data, how the streams are used and in what
 * chunks input and output are fed. One round of the workload runs each
 * configuration once; the scale sets the number of rounds. */
#ifndef ZLIB_HOST_JOB_TABLE_H
#define ZLIB_HOST_JOB_TABLE_H

#include <stddef.h>

#include "sample_data.h"

typedef enum stream_format { FORMAT_ZLIB, FORMAT_GZIP, FORMAT_RAW, FORMAT_COUNT } stream_format;

typedef enum stream_use {
    USE_FRESH,      /* new deflate and inflate streams for every buffer */
    USE_RESET,      /* one pair of streams, reset between buffers */
    USE_PARAMS,     /* level and strategy changed between input chunks */
    USE_DICTIONARY, /* a preset dictionary on both streams */
    USE_REFUSAL,    /* each allocation refused in turn before the first buffer goes through */
} stream_use;

typedef enum size_class {
    SIZE_SMALL,  /* many buffers of up to a few KiB */
    SIZE_MEDIUM, /* a few of tens of KiB */
    SIZE_LARGE,  /* one of hundreds of KiB */
} size_class;

/* The most bytes given to one call of deflate or inflate, input and
 * output; each call takes a varied amount up to it. Zero is the whole
 * buffer in one call. */
typedef struct chunking {
    size_t input;
    size_t output;
} chunking;

typedef struct job_config {
    stream_format format;
    int level;
    int strategy;
    int window_bits; /* 9 to 15; the format decides the sign and offset zlib wants */
    int mem_level;
    data_kind data;
    size_class size;
    stream_use use;
    int flush; /* the flush at every input chunk but the last */
    chunking deflate_chunks;
    chunking inflate_chunks;
} job_config;

#define JOB_TABLE_CAPACITY 160

/* Fills table with every configuration, in the order they are printed, and
 * returns how many there are. */
size_t job_table_build(job_config table[JOB_TABLE_CAPACITY]);

/* One line naming the configuration, for the results. */
void job_config_describe(const job_config* config, char* text, size_t room);

/* How many buffers a job of the configuration carries, and the length of
 * the next one. */
unsigned job_buffer_count(const job_config* config);
size_t job_buffer_length(const job_config* config, program_random* random);

#endif
