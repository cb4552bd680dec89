/*
 * Carries out one job from its seeds to its verdict. run_job prepares the result and the two
 * generators, run_buffers goes through the buffers, and for each one run_buffer makes the data and
 * round_trip_buffer sends it through a pair of streams and compares. A false return travels up and
 * stops the job, with the reason already recorded by job_fail. The seeds depend on the
 * configuration and round alone, so the thread that takes the job makes no difference to its data.
 * The heap is examined last, when the streams have been ended.
 */
#include "round_trip.h"

#include <string.h>

#include "byte_buffer.h"
#include "deflate_side.h"
#include "inflate_side.h"
#include "program_heap.h"
#include "program_report.h"
#include "refusal.h"
#include "stream_setup.h"

/* Room past the expected length, so that inflate writing too much shows. */
#define OUTPUT_GUARD 16u
/* A job's seeds: its configuration and round, spread apart. */
#define SEED_CONFIG_STRIDE 0x100000001b3ull
/* Gives the chunk sizes a sequence of their own, so that the number of chunks drawn does not shift
   the data of later buffers. */
#define CHUNK_SEED_SALT 0x5bd1e995u

typedef struct stream_pair {
    z_stream deflater;
    z_stream inflater;
    /* True while both streams are initialised; close_pair relies on it to end them once. */
    bool open;
} stream_pair;

/* Such jobs keep their pair from buffer to buffer, and run_buffers closes it at the end; other
   jobs close theirs after each successful round trip. */
static bool persistent_streams(const job_config* config) {
    return config->use == USE_RESET || config->use == USE_PARAMS;
}

static bool open_pair(job_run* run, stream_pair* pair) {
    int code = deflate_open(run, &pair->deflater);
    if (code != Z_OK) return job_fail(run, "deflateInit2 returned %d", code);
    code = inflate_open(run, &pair->inflater);
    if (code != Z_OK) {
        /* The pair is not marked open yet, so close_pair would pass it by and the deflater's
           memory would stay live. */
        deflateEnd(&pair->deflater);
        return job_fail(run, "inflateInit2 returned %d", code);
    }
    pair->open = true;
    return true;
}

static bool close_pair(job_run* run, stream_pair* pair) {
    if (!pair->open) return true;
    /* Cleared first, so that the closing call in run_buffers does nothing when the buffer has
       already closed its pair. */
    pair->open = false;
    int deflated = deflateEnd(&pair->deflater);
    /* Both streams are ended before either code is judged; returning on the first error would
       leave the inflater's blocks live. */
    int inflated = inflateEnd(&pair->inflater);
    if (deflated != Z_OK) return job_fail(run, "deflateEnd returned %d", deflated);
    return inflated == Z_OK || job_fail(run, "inflateEnd returned %d", inflated);
}

/* Fresh streams for each buffer, or the job's pair reset after the first. */
static bool ready_pair(job_run* run, stream_pair* pair) {
    if (!persistent_streams(run->config) || run->buffer_index == 0) {
        if (!open_pair(run, pair)) return false;
    } else if (!deflate_restart(run, &pair->deflater) || !inflate_restart(run, &pair->inflater)) {
        return false;
    }
    return deflate_prepare(run, &pair->deflater) && inflate_prepare(run, &pair->inflater);
}

/* A stream whose check value is wrong must be refused by inflate. */
static bool check_corruption_found(job_run* run, const byte_buffer* compressed, unsigned char* out,
                                   size_t capacity) {
    /* A zlib stream ends with its four-byte check value, so the last byte will do. In gzip the
       crc32 is followed by a four-byte length: in a stream of 100 bytes the crc is at 92 to 95,
       and 100 - 5 hits its last byte. */
    const size_t trailer = run->config->format == FORMAT_GZIP ? 5 : 1;
    if (compressed->length < trailer) return job_fail(run, "the stream has no trailer");
    unsigned char* copy = (unsigned char*)program_alloc(compressed->length);
    if (!copy) return job_fail(run, "no memory for a copy of the stream");
    memcpy(copy, compressed->bytes, compressed->length);
    copy[compressed->length - trailer] ^= 0x01;
    z_stream stream;
    /* A separate stream is used, since the pair may have to serve the next buffer. */
    int code = inflate_open(run, &stream);
    if (code == Z_OK) {
        stream.next_in = copy;
        stream.avail_in = (uInt)compressed->length;
        stream.next_out = out;
        stream.avail_out = (uInt)capacity;
        code = inflate(&stream, Z_FINISH);
        int ended = inflateEnd(&stream);
        /* A failing inflateEnd replaces the expected Z_DATA_ERROR, so it is reported too. */
        if (ended != Z_OK) code = ended;
    }
    program_free(copy);
    return code == Z_DATA_ERROR || job_fail(run, "a wrong check value gave %d, not Z_DATA_ERROR", code);
}

static bool checks_corruption(const job_run* run) {
    /* Raw streams carry no check value to spoil, and a zlib stream made with a dictionary would
       stop to ask for it before reaching the trailer. The first buffer is enough for one job. */
    return run->buffer_index == 0 && run->config->format != FORMAT_RAW && run->config->use != USE_DICTIONARY;
}

static bool round_trip_buffer(job_run* run, stream_pair* pair, const unsigned char* data, size_t length,
                              byte_buffer* compressed, unsigned char* out) {
    if (!ready_pair(run, pair)) return false;
    if (!deflate_buffer(run, &pair->deflater, data, length, compressed)) return false;
    job_result* result = run->result;
    /* The digest is carried from buffer to buffer, so it depends on their order as well as on
       their bytes. */
    result->digest = program_digest(result->digest, compressed->bytes, compressed->length);
    result->output_bytes += compressed->length;
    size_t produced = 0;
    if (!inflate_buffer(run, &pair->inflater, compressed->bytes, compressed->length, out,
                        length + OUTPUT_GUARD, &produced))
        return false;
    if (produced != length) return job_fail(run, "inflate gave %zu bytes of %zu", produced, length);
    if (memcmp(out, data, length) != 0) return job_fail(run, "the round trip changed the data");
    /* After a whole stream, zlib leaves the check value of the output in adler. The starting
       values are those of the two sums for no data, 1 for adler32 and 0 for crc32, so an empty
       buffer matches as well. Raw streams have none to compare. */
    if (run->config->format == FORMAT_ZLIB && pair->inflater.adler != adler32(1, data, (uInt)length))
        return job_fail(run, "inflate's adler32 differs from the data's");
    if (run->config->format == FORMAT_GZIP && pair->inflater.adler != crc32(0, data, (uInt)length))
        return job_fail(run, "inflate's crc32 differs from the data's");
    /* This overwrites out, so it has to follow the comparison with the data. */
    if (checks_corruption(run) && !check_corruption_found(run, compressed, out, length + OUTPUT_GUARD))
        return false;
    return persistent_streams(run->config) || close_pair(run, pair);
}

static bool run_buffer(job_run* run, stream_pair* pair, byte_buffer* compressed) {
    /* The length comes first and the contents second from the same generator; swapping them would
       change the data. */
    size_t length = job_buffer_length(run->config, &run->data_random);
    unsigned char* data = (unsigned char*)program_alloc(length);
    unsigned char* out = (unsigned char*)program_alloc(length + OUTPUT_GUARD);
    bool done = data && out;
    if (!done) job_fail(run, "no memory for a buffer of %zu bytes", length);
    if (done) {
        sample_fill(run->config->data, &run->data_random, data, length);
        run->result->crc = (uint32_t)crc32(run->result->crc, data, (uInt)length);
        run->result->input_bytes += length;
        done = round_trip_buffer(run, pair, data, length, compressed, out);
    }
    program_free(out);
    program_free(data);
    return done;
}

static void run_buffers(job_run* run) {
    stream_pair pair = {.open = false};
    byte_buffer compressed = {0};
    /* The sweep goes before the pair is opened because it counts live blocks on the job's heap. On
       failure there is nothing to close yet. */
    if (run->config->use == USE_REFUSAL && !refusal_sweep(run)) return;
    unsigned count = job_buffer_count(run->config);
    for (run->buffer_index = 0; run->buffer_index < count; ++run->buffer_index)
        if (!run_buffer(run, &pair, &compressed)) break;
    /* Reached after a failed buffer as well, which may have left its pair open. */
    close_pair(run, &pair);
    byte_buffer_release(&compressed);
}

void run_job(const job_order* order, job_result* result) {
    memset(result, 0, sizeof *result);
    stream_heap_init(&result->heap);
    result->digest = PROGRAM_DIGEST_SEED;
    /* The added one keeps configuration 0 apart from a bare round number: in round 0 its seed is
       the stride itself. Rounds then count up from there, far from the next configuration's seeds. */
    uint64_t seed = (order->config_index + 1) * SEED_CONFIG_STRIDE + order->round;
    job_run run = {.config = order->config,
                   .config_index = order->config_index,
                   .round = order->round,
                   .dictionary = order->dictionary,
                   .dictionary_length = order->dictionary_length,
                   .data_random = random_seeded(seed),
                   .chunk_random = random_seeded(seed ^ CHUNK_SEED_SALT),
                   .result = result};
    run_buffers(&run);
    /* Valid here because run_buffers has closed the streams; an earlier failure keeps its message,
       as job_fail records the first. */
    if (result->heap.live_blocks != 0)
        job_fail(&run, "%lu blocks of zlib's still live after its streams ended", result->heap.live_blocks);
    if (result->heap.misaligned != 0) job_fail(&run, "%lu blocks not 8-aligned", result->heap.misaligned);
}
