/* Deterministic data for the streams to carry: a seeded generator, and
 * buffers of several kinds that compress very differently. */
#ifndef ZLIB_HOST_SAMPLE_DATA_H
#define ZLIB_HOST_SAMPLE_DATA_H

#include <stddef.h>
#include <stdint.h>

/* A 64-bit xorshift-multiply generator: the same seed gives the same
 * sequence on every heap and every run. */
typedef struct random_source {
    uint64_t state;
} random_source;

random_source random_seeded(uint64_t seed);
uint32_t random_next(random_source* random);
/* A value in [0, bound); bound must not be zero. */
uint32_t random_below(random_source* random, uint32_t bound);
/* A value in [low, high]. */
size_t random_between(random_source* random, size_t low, size_t high);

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
void sample_fill(data_kind kind, random_source* random, unsigned char* bytes, size_t length);

#endif
