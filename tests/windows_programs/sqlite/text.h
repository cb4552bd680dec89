/* The workload's own numbers and words: a seeded generator, so that every
 * run and every heap sees the same rows. */
#ifndef TEXT_H
#define TEXT_H

#include <stddef.h>
#include <stdint.h>

typedef struct rng {
    uint64_t state;
} rng;

/* The longest text the generator writes, without its terminating zero. */
#define TEXT_MAX_LENGTH 8192

rng rng_seeded(uint64_t seed);
uint64_t rng_next(rng* r);
/* A value in [0, bound). */
uint32_t rng_below(rng* r, uint32_t bound);
/* A value in [low, high]. */
uint32_t rng_between(rng* r, uint32_t low, uint32_t high);

/* A length for a document's body: mostly a few words, often a paragraph,
 * sometimes several KiB. */
size_t text_body_length(rng* r);

/* A length for a comment: mostly short, now and then long. */
size_t text_comment_length(rng* r);

/* Words filling exactly length bytes of out (at most TEXT_MAX_LENGTH), then
 * a terminating zero. */
void text_fill(rng* r, char* out, size_t length);

/* One word of the vocabulary, and how many there are. */
const char* text_word(uint32_t index);
uint32_t text_word_count(void);

#endif
