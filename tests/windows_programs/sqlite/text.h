/* The workload's words and the lengths of its texts, drawn from the hosts'
 * seeded generator, so that every run and every heap sees the same rows. */
#ifndef TEXT_H
#define TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "program_random.h"

/* The longest text the generator writes, without its terminating zero. */
#define TEXT_MAX_LENGTH 8192

/* A length for a document's body: mostly a few words, often a paragraph,
 * sometimes several KiB. */
size_t text_body_length(program_random* r);

/* A length for a comment: mostly short, now and then long. */
size_t text_comment_length(program_random* r);

/* Words filling exactly length bytes of out (at most TEXT_MAX_LENGTH), then
 * a terminating zero. */
void text_fill(program_random* r, char* out, size_t length);

/* One word of the vocabulary, and how many there are. */
const char* text_word(uint32_t index);
uint32_t text_word_count(void);

#endif
