/*
 * Supplies the vocabulary, draws text lengths from weighted ranges and fills buffers with random
 * words. Each call that takes the generator advances it, so the order of calls is part of what
 * makes the rows repeatable.
 */
#include "text.h"

#include <string.h>

/* Shares, in percent, of short and of paragraph-long bodies; the rest run
 * to several KiB. */
#define SHORT_BODY_PERCENT 50
#define PARAGRAPH_BODY_PERCENT 35
#define LONG_COMMENT_PERCENT 10

static const char* const words[] = {
    "alpha",   "amber",  "anchor",  "beacon",  "birch",   "canyon",  "cedar",  "cobalt",  "delta", "drift",
    "ember",   "falcon", "fern",    "glacier", "granite", "harbor",  "hollow", "indigo",  "iris",  "jasper",
    "juniper", "kelp",   "lantern", "linen",   "meadow",  "mesa",    "nectar", "north",   "onyx",  "orchid",
    "pepper",  "quartz", "quill",   "raven",   "ridge",   "saffron", "slate",  "tundra",  "umber", "velvet",
    "willow",  "xenon",  "yarrow",  "zephyr",  "42",      "1999",    "x-ray",  "o'clock",
};

#define WORD_COUNT (sizeof words / sizeof words[0])

size_t text_body_length(program_random* r) {
    /* One draw picks the range: 0 to 49 short, 50 to 84 a paragraph, 85 to 99 long. A second draw
       picks the length within it. */
    uint32_t share = random_below(r, 100);
    if (share < SHORT_BODY_PERCENT) return random_between(r, 3, 64);
    if (share < SHORT_BODY_PERCENT + PARAGRAPH_BODY_PERCENT) return random_between(r, 65, 1024);
    return random_between(r, 1025, TEXT_MAX_LENGTH);
}

size_t text_comment_length(program_random* r) {
    if (random_below(r, 100) < LONG_COMMENT_PERCENT) return random_between(r, 600, 3000);
    return random_between(r, 3, 600);
}

void text_fill(program_random* r, char* out, size_t length) {
    size_t used = 0;
    while (used < length) {
        const char* word = words[random_below(r, WORD_COUNT)];
        size_t word_length = strlen(word);
        /* The last word is cut to fit: for length 8, "amber", a space and "cedar" give "amber ce".
           The terminator goes at out[length], so out needs length + 1 bytes. */
        if (word_length > length - used) word_length = length - used;
        memcpy(out + used, word, word_length);
        used += word_length;
        if (used < length) out[used++] = ' ';
    }
    out[length] = '\0';
}

/* Any index is valid, as it wraps: 52 gives word 4, "birch". The tag loader relies on this. */
const char* text_word(uint32_t index) { return words[index % WORD_COUNT]; }

uint32_t text_word_count(void) { return (uint32_t)WORD_COUNT; }
