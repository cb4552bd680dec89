#include "deflate_side.h"

/* Output space, when the job gives deflate all it has, grows by at least
 * this much at a time. */
#define WHOLE_OUTPUT_STEP 1024u
/* deflateParams flushes what it holds first; with output space every time
 * it gets there in a few calls. */
#define PARAMS_TRIES 64

/* The levels and strategies a stream moves through between chunks. */
static const struct {
    int level, strategy;
} param_cycle[] = {{1, Z_DEFAULT_STRATEGY}, {9, Z_FILTERED}, {0, Z_DEFAULT_STRATEGY}, {6, Z_RLE},
                   {3, Z_HUFFMAN_ONLY},     {7, Z_FIXED}};
#define PARAM_CYCLE_LENGTH (sizeof param_cycle / sizeof param_cycle[0])

/* Points the stream at fresh output space past what it has written. */
static bool give_output(job_run* run, z_stream* stream, byte_buffer* out) {
    size_t limit = run->config->deflate_chunks.output;
    size_t amount = limit ? job_chunk(run, limit, limit) : WHOLE_OUTPUT_STEP;
    if (!byte_buffer_reserve(out, amount)) return job_fail(run, "no memory for %zu output bytes", amount);
    if (!limit) amount = out->capacity - out->length;
    stream->next_out = out->bytes + out->length;
    stream->avail_out = (uInt)amount;
    return true;
}

static void take_output(z_stream* stream, byte_buffer* out) {
    out->length = (size_t)(stream->next_out - out->bytes);
}

/* Calls deflate with flush until it has taken all its input and, for a
 * flush, written all it owes. */
static bool deflate_drain(job_run* run, z_stream* stream, byte_buffer* out, int flush) {
    for (;;) {
        if (!give_output(run, stream, out)) return false;
        int code = deflate(stream, flush);
        take_output(stream, out);
        if (code == Z_STREAM_END) return flush == Z_FINISH || job_fail(run, "deflate ended early");
        /* A repeated flush with nothing new to write reports no progress. */
        if (code == Z_BUF_ERROR && stream->avail_in == 0 && flush != Z_FINISH) return true;
        if (code != Z_OK)
            return job_fail(run, "deflate returned %d (%s)", code, stream->msg ? stream->msg : "");
        if (stream->avail_out != 0) {
            if (flush == Z_FINISH) return job_fail(run, "deflate stopped short of the end");
            if (stream->avail_in != 0) return job_fail(run, "deflate left input with output space free");
            return true;
        }
    }
}

static bool change_params(job_run* run, z_stream* stream, byte_buffer* out, unsigned turn) {
    int level = param_cycle[turn % PARAM_CYCLE_LENGTH].level;
    int strategy = param_cycle[turn % PARAM_CYCLE_LENGTH].strategy;
    for (int tries = 0; tries < PARAMS_TRIES; ++tries) {
        if (!give_output(run, stream, out)) return false;
        int code = deflateParams(stream, level, strategy);
        take_output(stream, out);
        if (code == Z_OK) return true;
        if (code != Z_BUF_ERROR) return job_fail(run, "deflateParams returned %d", code);
    }
    return job_fail(run, "deflateParams found no room in %d tries", PARAMS_TRIES);
}

/* Input and output whole: deflateBound's room must be enough for one call. */
static bool deflate_one_pass(job_run* run, z_stream* stream, const unsigned char* data, size_t length,
                             byte_buffer* out) {
    size_t bound = deflateBound(stream, (uLong)length);
    if (!byte_buffer_reserve(out, bound)) return job_fail(run, "no memory for %zu output bytes", bound);
    stream->next_in = (Bytef*)data;
    stream->avail_in = (uInt)length;
    stream->next_out = out->bytes;
    stream->avail_out = (uInt)bound;
    int code = deflate(stream, Z_FINISH);
    take_output(stream, out);
    return code == Z_STREAM_END || job_fail(run, "deflate in one pass of %zu bytes returned %d", bound, code);
}

bool deflate_buffer(job_run* run, z_stream* stream, const unsigned char* data, size_t length,
                    byte_buffer* out) {
    const job_config* config = run->config;
    out->length = 0;
    if (config->deflate_chunks.input == 0 && config->deflate_chunks.output == 0)
        return deflate_one_pass(run, stream, data, length, out);
    if (config->deflate_chunks.output == 0 && !byte_buffer_reserve(out, deflateBound(stream, (uLong)length)))
        return job_fail(run, "no memory for the output");
    size_t fed = 0;
    for (unsigned turn = 0;; ++turn) {
        size_t take = job_chunk(run, config->deflate_chunks.input, length - fed);
        stream->next_in = (Bytef*)data + fed;
        stream->avail_in = (uInt)take;
        fed += take;
        int flush = fed == length ? Z_FINISH : config->flush;
        if (!deflate_drain(run, stream, out, flush)) return false;
        if (flush == Z_FINISH) return true;
        if (config->use == USE_PARAMS && !change_params(run, stream, out, turn)) return false;
    }
}
