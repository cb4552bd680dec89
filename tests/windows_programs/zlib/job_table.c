/*
 * Builds the table of configurations and answers questions about its entries. A series of add
 * functions fills the table through one table_builder; they start from the defaults in plain and
 * override the fields they are about. Several walk their loops with a running turn counter, whose
 * remainders spread levels, data kinds and strategies over the entries without trying every
 * combination. The rest turns an entry into a printed line, a number of buffers and the length of
 * the next buffer.
 */
#include "job_table.h"

#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#define KIB 1024u

/* The counts fall as the sizes grow, which bounds the input of one job: 24 buffers of 4 KiB make
   96 KiB at most, two medium ones 192 KiB and a large one 512 KiB. */
#define SMALL_BUFFERS 24u
#define SMALL_MAX (4u * KIB)
#define MEDIUM_BUFFERS 2u
#define MEDIUM_MIN (16u * KIB)
#define MEDIUM_MAX (96u * KIB)
#define LARGE_BUFFERS 1u
#define LARGE_MIN (128u * KIB)
#define LARGE_MAX (512u * KIB)

/* These are base-two logarithms of the window: 9 stands for 512 bytes and 15 for 32 KiB. */
#define WINDOW_MIN 9
#define WINDOW_MAX 15
#define DEFAULT_WINDOW 15
#define DEFAULT_MEM_LEVEL 8

static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
#define STRATEGY_COUNT (sizeof strategies / sizeof strategies[0])

typedef struct table_builder {
    job_config* table;
    size_t count;
} table_builder;

static void add(table_builder* builder, job_config config) {
    /* Tested before the write, so a full table is not overrun. The functions below add 131
       entries, which leaves 29 of the 160 places free; a longer list needs a larger capacity. */
    if (builder->count == JOB_TABLE_CAPACITY) {
        fprintf(stderr, "zlib host: more configurations than JOB_TABLE_CAPACITY\n");
        exit(1);
    }
    builder->table[builder->count++] = config;
}

/* The result is a copy, so a caller may change its fields before handing it to add. Streams are
   fresh, nothing is flushed between chunks, and the chunks are small enough that a medium buffer
   takes several calls. */
static job_config plain(stream_format format, int level, data_kind data, size_class size) {
    return (job_config){.format = format,
                        .level = level,
                        .strategy = Z_DEFAULT_STRATEGY,
                        .window_bits = DEFAULT_WINDOW,
                        .mem_level = DEFAULT_MEM_LEVEL,
                        .data = data,
                        .size = size,
                        .use = USE_FRESH,
                        .flush = Z_NO_FLUSH,
                        .deflate_chunks = {16 * KIB, 4 * KIB},
                        .inflate_chunks = {8 * KIB, 16 * KIB}};
}

/* Every level, the default included, on data that rewards effort. */
static void add_levels(table_builder* builder) {
    /* Z_DEFAULT_COMPRESSION is -1 and Z_BEST_COMPRESSION is 9, so the inner loop makes 11 levels,
       and the four kinds make 44 entries. */
    static const data_kind kinds[] = {DATA_TEXT, DATA_RECORDS, DATA_MIXED, DATA_REPETITIVE};
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k)
        for (int level = Z_DEFAULT_COMPRESSION; level <= Z_BEST_COMPRESSION; ++level)
            add(builder, plain(FORMAT_ZLIB, level, kinds[k], SIZE_MEDIUM));
}

/* Every strategy in every format, on large buffers of each kind. */
static void add_strategies(table_builder* builder) {
    static const int levels[] = {1, 6, 9, 4, 7};
    size_t turn = 0;
    for (int format = 0; format < FORMAT_COUNT; ++format)
        for (size_t s = 0; s < STRATEGY_COUNT; ++s, ++turn) {
            /* There are as many levels as strategies, so turn % 5 equals s and a strategy keeps
               its level in all three formats: Z_FILTERED runs at 6, Z_RLE at 4. The data kind does
               move on, since there are six: the first strategy meets kinds 0, 5 and 4 at turns 0,
               5 and 10. */
            job_config config = plain((stream_format)format, levels[turn % 5],
                                      (data_kind)(turn % DATA_KIND_COUNT), SIZE_LARGE);
            config.strategy = strategies[s];
            config.deflate_chunks = (chunking){64 * KIB, 16 * KIB};
            config.inflate_chunks = (chunking){32 * KIB, 64 * KIB};
            add(builder, config);
        }
}

/* Every window size at three memory levels, on many small buffers: fresh
 * streams for some, reset streams for the others. */
static void add_windows(table_builder* builder) {
    static const int mem_levels[] = {1, 5, 9};
    size_t turn = 0;
    for (int window = WINDOW_MIN; window <= WINDOW_MAX; ++window)
        for (size_t m = 0; m < 3; ++m, ++turn) {
            /* Three memory levels to a window make turn % FORMAT_COUNT equal to m, so zlib goes
               with memory level 1, gzip with 5 and raw with 9. The compression level runs from 1
               to 9 and starts again: window 12 begins at turn 9, back at level 1. */
            job_config config = plain((stream_format)(turn % FORMAT_COUNT), (int)(turn % 9) + 1,
                                      (data_kind)(turn % DATA_KIND_COUNT), SIZE_SMALL);
            config.window_bits = window;
            config.mem_level = mem_levels[m];
            config.use = turn % 2 ? USE_RESET : USE_FRESH;
            config.deflate_chunks = (chunking){1 * KIB, 512};
            config.inflate_chunks = (chunking){256, 2 * KIB};
            add(builder, config);
        }
}

/* Chunks from one byte to the whole buffer, with each kind of flush. */
static void add_chunkings(table_builder* builder) {
    /* A row is run in all three formats, so the eight rows make 24 entries. A zero lifts the limit
       on that side, and the two sides are independent: the row with 3 KiB and 0 feeds input in
       pieces but offers the whole output room. */
    static const struct {
        chunking deflate_chunks, inflate_chunks;
        int flush;
        size_class size;
    } shapes[] = {
        {{0, 0}, {0, 0}, Z_NO_FLUSH, SIZE_MEDIUM},
        {{1, 7}, {3, 1}, Z_NO_FLUSH, SIZE_SMALL},
        {{13, 64}, {1, 29}, Z_SYNC_FLUSH, SIZE_SMALL},
        {{512, 97}, {61, 4 * KIB}, Z_FULL_FLUSH, SIZE_MEDIUM},
        {{4 * KIB, 1 * KIB}, {777, 333}, Z_PARTIAL_FLUSH, SIZE_MEDIUM},
        {{64 * KIB, 16}, {16, 64 * KIB}, Z_NO_FLUSH, SIZE_LARGE},
        {{100 * KIB, 128 * KIB}, {0, 0}, Z_BLOCK, SIZE_LARGE},
        {{3 * KIB, 0}, {5 * KIB, 0}, Z_SYNC_FLUSH, SIZE_MEDIUM},
    };
    size_t turn = 0;
    for (size_t s = 0; s < sizeof shapes / sizeof shapes[0]; ++s)
        for (int format = 0; format < FORMAT_COUNT; ++format, ++turn) {
            /* Level 0, which stores without compressing, is part of this cycle: turns 0, 10 and 20
               use it. */
            job_config config = plain((stream_format)format, (int)(turn % 10),
                                      (data_kind)(turn % DATA_KIND_COUNT), shapes[s].size);
            config.strategy = strategies[turn % STRATEGY_COUNT];
            config.flush = shapes[s].flush;
            config.deflate_chunks = shapes[s].deflate_chunks;
            config.inflate_chunks = shapes[s].inflate_chunks;
            /* The formats come three to a row, so turn % 3 is the format, and the entries that
               reset their streams here are the zlib ones. */
            config.use = turn % 3 == 0 ? USE_RESET : USE_FRESH;
            add(builder, config);
        }
}

/* Many short messages, each through new streams at the usual settings, as
 * a server compressing its replies one by one. */
static void add_messages(table_builder* builder) {
    static const int levels[] = {Z_DEFAULT_COMPRESSION, 1, 6, 9};
    /* Paired with the levels by index: the default level gets text, 1 records, 6 mixed data and 9
       text again. */
    static const data_kind kinds[] = {DATA_TEXT, DATA_RECORDS, DATA_MIXED, DATA_TEXT};
    for (int format = 0; format < FORMAT_COUNT; ++format)
        for (size_t l = 0; l < sizeof levels / sizeof levels[0]; ++l)
            add(builder, plain((stream_format)format, levels[l], kinds[l], SIZE_SMALL));
}

/* deflateParams between input chunks of one stream. */
static void add_params(table_builder* builder) {
    for (int format = 0; format < FORMAT_COUNT; ++format) {
        for (int large = 0; large < 2; ++large) {
            job_config config = plain((stream_format)format, 6, large ? DATA_MIXED : DATA_TEXT,
                                      large ? SIZE_LARGE : SIZE_MEDIUM);
            config.use = USE_PARAMS;
            /* A medium buffer holds at least 16 KiB, so input chunks of at most 8 KiB leave at
               least one gap between chunks in which the parameters can change. */
            config.deflate_chunks = (chunking){8 * KIB, 2 * KIB};
            add(builder, config);
        }
    }
}

/* A preset dictionary, which the gzip format has no room for. */
static void add_dictionaries(table_builder* builder) {
    static const stream_format formats[] = {FORMAT_ZLIB, FORMAT_RAW};
    static const data_kind kinds[] = {DATA_TEXT, DATA_RECORDS, DATA_TEXT};
    static const int levels[] = {6, 9, 1};
    for (size_t f = 0; f < 2; ++f)
        for (size_t k = 0; k < 3; ++k) {
            job_config config = plain(formats[f], levels[k], kinds[k], SIZE_SMALL);
            config.use = USE_DICTIONARY;
            /* The windows are 15, 14 and 13, so the dictionary is tried with more than one window
               size. */
            config.window_bits = WINDOW_MAX - (int)k;
            add(builder, config);
        }
}

static void add_refusals(table_builder* builder) {
    for (int format = 0; format < FORMAT_COUNT; ++format) {
        job_config config = plain((stream_format)format, 5, DATA_TEXT, SIZE_SMALL);
        config.use = USE_REFUSAL;
        /* This gives window 9 for zlib, 11 for gzip and 13 for raw. */
        config.window_bits = WINDOW_MIN + 2 * format;
        add(builder, config);
    }
}

size_t job_table_build(job_config table[JOB_TABLE_CAPACITY]) {
    table_builder builder = {table, 0};
    add_levels(&builder);
    add_strategies(&builder);
    add_windows(&builder);
    add_chunkings(&builder);
    add_messages(&builder);
    add_params(&builder);
    add_dictionaries(&builder);
    add_refusals(&builder);
    return builder.count;
}

static const char* format_name(stream_format format) {
    /* Indexed by the enum value, as are the tables in use_name and size_name: a new enumerator
       needs its name at the same position. */
    static const char* const names[FORMAT_COUNT] = {"zlib", "gzip", "raw"};
    return names[format];
}

static const char* strategy_name(int strategy) {
    switch (strategy) {
        case Z_FILTERED:
            return "filtered";
        case Z_HUFFMAN_ONLY:
            return "huffman";
        case Z_RLE:
            return "rle";
        case Z_FIXED:
            return "fixed";
        /* Z_DEFAULT_STRATEGY lands here, as Z_NO_FLUSH does in flush_name; a value added to the
           table without a case of its own would print under that name too. */
        default:
            return "default";
    }
}

static const char* flush_name(int flush) {
    switch (flush) {
        case Z_PARTIAL_FLUSH:
            return "partial";
        case Z_SYNC_FLUSH:
            return "sync";
        case Z_FULL_FLUSH:
            return "full";
        case Z_BLOCK:
            return "block";
        default:
            return "none";
    }
}

static const char* use_name(stream_use use) {
    static const char* const names[] = {"fresh", "reset", "params", "dictionary", "refusal"};
    return names[use];
}

static const char* size_name(size_class size) {
    static const char* const names[] = {"small", "medium", "large"};
    return names[size];
}

void job_config_describe(const job_config* config, char* text, size_t room) {
    /* The padded columns keep the lines aligned, and snprintf cuts a line that is longer than
       room. The chunk sizes are narrowed to unsigned, which holds the largest in the table, 128
       KiB. The d pair is deflate's input and output limit, the i pair inflate's, with 0 for no
       limit. */
    snprintf(text, room, "%-4s L%-2d %-8s w%-2d m%d %-10s %-6s %-10s %-7s d%u/%u i%u/%u",
             format_name(config->format), config->level, strategy_name(config->strategy), config->window_bits,
             config->mem_level, data_kind_name(config->data), size_name(config->size), use_name(config->use),
             flush_name(config->flush), (unsigned)config->deflate_chunks.input,
             (unsigned)config->deflate_chunks.output, (unsigned)config->inflate_chunks.input,
             (unsigned)config->inflate_chunks.output);
}

unsigned job_buffer_count(const job_config* config) {
    switch (config->size) {
        case SIZE_SMALL:
            return SMALL_BUFFERS;
        case SIZE_MEDIUM:
            return MEDIUM_BUFFERS;
        default:
            return LARGE_BUFFERS;
    }
}

/* Takes its draw from the generator that also makes the data, so the call must keep its place
   before the buffer is filled or the contents change. The lower bound for small buffers is zero,
   so empty input is a case the streams must handle. */
size_t job_buffer_length(const job_config* config, program_random* random) {
    switch (config->size) {
        case SIZE_SMALL:
            return random_between(random, 0, SMALL_MAX);
        case SIZE_MEDIUM:
            return random_between(random, MEDIUM_MIN, MEDIUM_MAX);
        default:
            return random_between(random, LARGE_MIN, LARGE_MAX);
    }
}
