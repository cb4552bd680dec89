/*
 * Makes test data of several kinds, from highly compressible to random, by drawing from the
 * caller's generator. sample_fill chooses the filler by kind, and the filler writes exactly length
 * bytes, cutting its last item where the buffer ends. Mixed data comes back through sample_fill
 * for its segments. The bytes follow from the generator's state, so one more or one fewer draw
 * changes what comes after it, in later buffers too.
 */
#include "sample_data.h"

#include <string.h>

/* Text: a line breaks after about this many characters. */
#define LINE_WIDTH_MIN 40
#define LINE_WIDTH_MAX 100
/* One word in this many is a number, one in this many ends a sentence. */
#define NUMBER_ONE_IN 11
#define SENTENCE_ONE_IN 9

/* Repetitive data: pattern lengths, and how rare a changed byte or a new
 * pattern is. */
#define PATTERN_MAX 64
#define MUTATION_ONE_IN 400
#define NEW_PATTERN_ONE_IN 6000

/* Records: their size and the few values their tag and name take. */
#define RECORD_SIZE 32
#define RECORD_TAGS 6
#define RECORD_NAME_SIZE 8

/* Sparse data: runs of one byte between stretches of zeros. */
#define SPARSE_RUN_MAX 300
#define SPARSE_GAP_MAX 2000

/* Mixed data: the length of one segment. */
#define MIXED_SEGMENT 4096

const char* data_kind_name(data_kind kind) {
    static const char* const names[DATA_KIND_COUNT] = {"text",    "repetitive", "random",
                                                       "records", "sparse",     "mixed"};
    return names[kind];
}

/* The order matters, as pick_word favours the front. Words must begin with a lower-case letter,
   which fill_text turns into a capital by arithmetic, and fit its 16-byte array with the
   terminator; the longest now has 10 letters. */
static const char* const words[] = {
    "the",     "of",       "and",    "to",      "in",        "a",        "is",      "that",    "for",
    "it",      "as",       "was",    "with",    "be",        "by",       "on",      "not",     "he",
    "this",    "are",      "or",     "his",     "from",      "at",       "which",   "but",     "have",
    "an",      "had",      "they",   "you",     "were",      "their",    "one",     "all",     "we",
    "can",     "her",      "has",    "there",   "been",      "if",       "more",    "when",    "will",
    "would",   "who",      "so",     "no",      "heap",      "block",    "stream",  "window",  "buffer",
    "request", "response", "server", "error",   "warning",   "compress", "archive", "packet",  "session",
    "thread",  "memory",   "record", "journal", "timestamp", "checksum", "library", "program", "allocation"};
#define WORD_COUNT (sizeof words / sizeof words[0])

/* Short words come up far more often than long ones, as in real text: the
 * smaller of two draws favours the start of the list. */
static const char* pick_word(program_random* random) {
    /* With 72 words, the first is picked when either draw is 0, 143 times in 5184 or about one in
       36; the last needs both draws to be 71, one in 5184. */
    uint32_t first = random_below(random, WORD_COUNT);
    uint32_t second = random_below(random, WORD_COUNT);
    return words[first < second ? first : second];
}

/* Copies without a terminator and returns what was really copied, so the caller's position stops
   exactly at the end of the buffer. */
static size_t put_text(unsigned char* out, size_t room, const char* text) {
    size_t length = strlen(text);
    if (length > room) length = room;
    memcpy(out, text, length);
    return length;
}

static void fill_text(program_random* random, unsigned char* bytes, size_t length) {
    size_t at = 0, line_start = 0;
    size_t line_width = random_between(random, LINE_WIDTH_MIN, LINE_WIDTH_MAX);
    int capital = 1;
    while (at < length) {
        char word[16];
        if (random_below(random, NUMBER_ONE_IN) == 0) {
            uint32_t number = random_below(random, 100000);
            size_t digits = 0;
            char reversed[8];
            /* Digits come out lowest first, so 407 is stored as 7, 0, 4 and turned round below.
               The loop tests at its end, which lets 0 yield one digit. Numbers stay below 100000,
               so five places are used at most. */
            do {
                reversed[digits++] = (char)('0' + number % 10);
                number /= 10;
            } while (number);
            for (size_t i = 0; i < digits; ++i) word[i] = reversed[digits - 1 - i];
            word[digits] = '\0';
        } else {
            strcpy(word, pick_word(random));
            if (capital) word[0] = (char)(word[0] - 'a' + 'A');
        }
        /* A number at the start of a sentence uses up the capital as well, and the word after it
           stays in lower case. */
        capital = 0;
        at += put_text(bytes + at, length - at, word);
        const char* separator = " ";
        if (random_below(random, SENTENCE_ONE_IN) == 0) {
            separator = ". ";
            capital = 1;
        }
        /* The line break takes the place of the separator chosen above, with a full stop if a
           sentence has just ended and a comma if not. Both are two characters long, hence at + 2:
           a line that is full at 43 is followed by one starting at 45. */
        if (at - line_start >= line_width) {
            separator = capital ? ".\n" : ",\n";
            line_start = at + 2;
            line_width = random_between(random, LINE_WIDTH_MIN, LINE_WIDTH_MAX);
        }
        at += put_text(bytes + at, length - at, separator);
    }
}

static void new_pattern(program_random* random, unsigned char* pattern, size_t* pattern_length) {
    *pattern_length = random_between(random, 1, PATTERN_MAX);
    for (size_t i = 0; i < *pattern_length; ++i) pattern[i] = (unsigned char)random_next32(random);
}

static void fill_repetitive(program_random* random, unsigned char* bytes, size_t length) {
    unsigned char pattern[PATTERN_MAX];
    size_t pattern_length = 0;
    new_pattern(random, pattern, &pattern_length);
    for (size_t i = 0; i < length; ++i) {
        /* The place in the pattern follows from i and not from where the pattern began: one of
           length 10 that arrives at i = 25 starts with its byte 5. */
        if (random_below(random, NEW_PATTERN_ONE_IN) == 0) new_pattern(random, pattern, &pattern_length);
        unsigned char byte = pattern[i % pattern_length];
        /* The change goes to the output and not to the pattern, so the next repetition is whole
           again. */
        if (random_below(random, MUTATION_ONE_IN) == 0) byte = (unsigned char)random_next32(random);
        bytes[i] = byte;
    }
}

static void fill_random(program_random* random, unsigned char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) bytes[i] = (unsigned char)random_next32(random);
}

static void put_le32(unsigned char* out, uint32_t value) {
    /* Written byte by byte, lowest first, so the sample does not depend on the machine's byte
       order. */
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(value >> (8 * i));
}

/* A log of measurements: a growing id and time, a reading that drifts, a
 * tag and a name from short lists, and zero padding. */
static void fill_records(program_random* random, unsigned char* bytes, size_t length) {
    /* The longest name has seven letters and a terminator, which fills its row of eight; shorter
       ones are padded with zeros, so whole rows can be copied. */
    static const char names[RECORD_TAGS][RECORD_NAME_SIZE] = {"alpha", "bravo", "charlie",
                                                              "delta", "echo",  "foxtrot"};
    uint32_t id = random_next32(random) % 1000, time = random_next32(random), reading = 50000;
    unsigned char record[RECORD_SIZE];
    for (size_t at = 0; at < length; at += RECORD_SIZE) {
        /* Bytes 17 to 19 and 28 to 31 are not written below and stay zero as padding. */
        memset(record, 0, sizeof record);
        uint32_t tag = random_below(random, RECORD_TAGS);
        time += random_between(random, 1, 40);
        /* The draw is meant to span 0 to 200, making a step of -100 to 100: 30 takes 50000 to
           49930. The sum is unsigned, so a step down works by wrapping round. */
        reading += random_below(random, 201) - 100;
        put_le32(record, id++);
        put_le32(record + 4, time);
        put_le32(record + 8, reading);
        put_le32(record + 12, random_below(random, 16));
        record[16] = (unsigned char)tag;
        memcpy(record + 20, names[tag], RECORD_NAME_SIZE);
        /* A buffer of 100 bytes gets three whole records and the first four bytes of a fourth. */
        size_t take = length - at < RECORD_SIZE ? length - at : RECORD_SIZE;
        memcpy(bytes + at, record, take);
    }
}

static void fill_sparse(program_random* random, unsigned char* bytes, size_t length) {
    size_t at = 0;
    while (at < length) {
        size_t gap = random_between(random, 0, SPARSE_GAP_MAX);
        /* At least one byte long, so a turn moves on even when the gap is zero. The three writes
           below test the end for themselves, as any of them may reach it. */
        size_t run = random_between(random, 1, SPARSE_RUN_MAX);
        unsigned char value = (unsigned char)random_next32(random);
        for (size_t i = 0; i < gap && at < length; ++i) bytes[at++] = 0;
        for (size_t i = 0; i < run && at < length; ++i) bytes[at++] = value;
        if (at < length) bytes[at++] = (unsigned char)random_next32(random);
    }
}

static void fill_mixed(program_random* random, unsigned char* bytes, size_t length) {
    for (size_t at = 0, segment = 0; at < length; at += MIXED_SEGMENT, ++segment) {
        size_t take = length - at < MIXED_SEGMENT ? length - at : MIXED_SEGMENT;
        /* DATA_MIXED must stay the last kind: the remainder then runs over the others and cannot
           choose mixed data again, which would recurse. A buffer of 10000 bytes gets segments of
           4096, 4096 and 1808, of kinds 0, 1 and 2. */
        sample_fill((data_kind)(segment % DATA_MIXED), random, bytes + at, take);
    }
}

void sample_fill(data_kind kind, program_random* random, unsigned char* bytes, size_t length) {
    switch (kind) {
        case DATA_TEXT:
            fill_text(random, bytes, length);
            break;
        case DATA_REPETITIVE:
            fill_repetitive(random, bytes, length);
            break;
        case DATA_RANDOM:
            fill_random(random, bytes, length);
            break;
        case DATA_RECORDS:
            fill_records(random, bytes, length);
            break;
        case DATA_SPARSE:
            fill_sparse(random, bytes, length);
            break;
        /* Mixed data has no case of its own, so a new kind without one would be filled as mixed. */
        default:
            fill_mixed(random, bytes, length);
            break;
    }
}
