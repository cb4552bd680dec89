/* Deterministic data for the streams to carry: buffers of several kinds
 * that compress very differently, drawn from the hosts' seeded generator. */
#ifndef ZLIB_HOST_SAMPLE_DATA_H
#define ZLIB_HOST_SAMPLE_DATA_H

#include <stddef.h>
#include <stdint.h>

#include "program_random.h"

typedef enum data_kind {
    DATA_TEXT,       /* words, punctuation and lines, as prose or logs */
    DATA_REPETITIVE, /* short patterns repeated with rare changes */
    DATA_RANDOM,     /* uniform bytes that do not compress */
    DATA_RECORDS,    /* fixed-size binary records with slowly changing fields */
    DATA_SPARSE,     /* mostly zeros with runs of one byte */
    DATA_MIXED,      /* segments of every other kind in turn */
    DATA_KIND_COUNT
} data_kind;

const char* data_kind_name(data_kind kind);

/* Fills bytes[0, length) with data of the kind, drawn from random. */
void sample_fill(data_kind kind, program_random* random, unsigned char* bytes, size_t length);

#endif
