/*
 * Finds out whether zlib survives a refused allocation at each point of a round trip. The sweep
 * sends one sample through deflate and inflate again and again, refusing request 0, then 1, then
 * 2, until a trip gets through before its refusal is reached. A trip learns what happened by
 * comparing the heap's request count with refuse_at, both kept in the job's result. Recovery lets
 * the sweep go on, a trip without refusal ends it well, and anything else ends it as a failure.
 */
#include "refusal.h"

#include <string.h>

#include "program_heap.h"
#include "stream_setup.h"

#define REFUSAL_SAMPLE_LENGTH 3000u
/* Inflate's output is given in small pieces, so that it keeps a window. */
#define REFUSAL_OUTPUT_CHUNK 512u
/* More requests than one round trip makes: the sweep stops before this. */
#define REFUSAL_REQUEST_LIMIT 32

typedef enum refusal_outcome { REFUSAL_RECOVERED, REFUSAL_NOT_REACHED, REFUSAL_FAILED } refusal_outcome;

/* After a Z_MEM_ERROR: the refused request was made, and zlib holds nothing. */
static refusal_outcome recovered(job_run* run, const char* call, int code) {
    const stream_heap* heap = &run->result->heap;
    if (code != Z_MEM_ERROR) {
        job_fail(run, "%s returned %d, not Z_MEM_ERROR, after a refusal", call, code);
        return REFUSAL_FAILED;
    }
    /* Requests are numbered from zero, so the one at refuse_at has been made once the count is
       greater. With refuse_at 12, a count of 12 means it is still to come and 13 that it was
       refused. */
    if ((long)heap->requests <= heap->refuse_at) {
        job_fail(run, "%s returned Z_MEM_ERROR with nothing refused", call);
        return REFUSAL_FAILED;
    }
    /* Zero is the right number because the sweep runs before the job opens its own streams on the
       same heap. */
    if (heap->live_blocks != 0) {
        job_fail(run, "%lu blocks live after %s was refused", heap->live_blocks, call);
        return REFUSAL_FAILED;
    }
    return REFUSAL_RECOVERED;
}

static refusal_outcome failed(job_run* run, const char* call, int code) {
    job_fail(run, "%s returned %d in the refusal sweep", call, code);
    return REFUSAL_FAILED;
}

static refusal_outcome inflate_refused(job_run* run, const unsigned char* compressed, size_t length,
                                       const unsigned char* data, size_t data_length) {
    z_stream stream;
    int code = inflate_open(run, &stream);
    /* A failed inflateInit2 leaves no stream to end, so this path returns without inflateEnd. */
    if (code != Z_OK)
        return code == Z_MEM_ERROR ? recovered(run, "inflateInit2", code) : failed(run, "inflateInit2", code);
    /* The spare piece lets the loop offer a full 512 bytes as long as no more than 3000 are out.
       The sample ends in the sixth piece, after 2560 bytes, and a stream that gives too much stops
       the loop before it overruns the array. */
    unsigned char out[REFUSAL_SAMPLE_LENGTH + REFUSAL_OUTPUT_CHUNK];
    stream.next_in = (Bytef*)compressed;
    stream.avail_in = (uInt)length;
    stream.next_out = out;
    do {
        stream.avail_out = REFUSAL_OUTPUT_CHUNK;
        code = inflate(&stream, Z_NO_FLUSH);
    } while (code == Z_OK && (size_t)(stream.next_out - out) + REFUSAL_OUTPUT_CHUNK <= sizeof out);
    /* Ended before the code is looked at, because recovered expects no live blocks even when
       inflate itself ran out of memory. */
    int ended = inflateEnd(&stream);
    if (ended != Z_OK) return failed(run, "inflateEnd", ended);
    if (code == Z_MEM_ERROR) return recovered(run, "inflate", code);
    if (code != Z_STREAM_END) return failed(run, "inflate", code);
    if ((size_t)(stream.next_out - out) != data_length || memcmp(out, data, data_length) != 0) {
        job_fail(run, "the refusal sweep's round trip changed the data");
        return REFUSAL_FAILED;
    }
    return REFUSAL_NOT_REACHED;
}

/* One round trip of data with the refused-th request from now refused. */
static refusal_outcome refused_round_trip(job_run* run, const unsigned char* data, size_t length,
                                          long refused) {
    stream_heap* heap = &run->result->heap;
    /* Counted from the requests made so far, since the count runs on from trip to trip: after 10
       requests, refusing number 2 sets 12. */
    heap->refuse_at = (long)heap->requests + refused;
    z_stream stream;
    int code = deflate_open(run, &stream);
    if (code != Z_OK)
        return code == Z_MEM_ERROR ? recovered(run, "deflateInit2", code) : failed(run, "deflateInit2", code);
    /* Twice the sample leaves room for data that does not shrink, so one call with Z_FINISH must
       reach the end of the stream. */
    unsigned char compressed[REFUSAL_SAMPLE_LENGTH * 2];
    stream.next_in = (Bytef*)data;
    stream.avail_in = (uInt)length;
    stream.next_out = compressed;
    stream.avail_out = sizeof compressed;
    code = deflate(&stream, Z_FINISH);
    int ended = deflateEnd(&stream);
    if (code != Z_STREAM_END) return failed(run, "deflate", code);
    if (ended != Z_OK) return failed(run, "deflateEnd", ended);
    size_t compressed_length = sizeof compressed - stream.avail_out;
    refusal_outcome outcome = inflate_refused(run, compressed, compressed_length, data, length);
    /* The trip went through although the request was refused, so a failed allocation was passed
       over in silence. */
    if (outcome == REFUSAL_NOT_REACHED && (long)heap->requests > heap->refuse_at) {
        job_fail(run, "request %ld was refused and nothing reported it", refused);
        outcome = REFUSAL_FAILED;
    }
    return outcome;
}

bool refusal_sweep(job_run* run) {
    unsigned char data[REFUSAL_SAMPLE_LENGTH];
    sample_fill(run->config->data, &run->data_random, data, sizeof data);
    refusal_outcome outcome = REFUSAL_RECOVERED;
    for (long refused = 0; refused < REFUSAL_REQUEST_LIMIT && outcome == REFUSAL_RECOVERED; ++refused) {
        outcome = refused_round_trip(run, data, sizeof data, refused);
        if (outcome == REFUSAL_RECOVERED) run->result->refusals++;
    }
    /* Reset on success and failure alike, so that the streams opened for the ordinary buffers get
       their memory. */
    run->result->heap.refuse_at = STREAM_HEAP_REFUSE_NONE;
    /* Still recovering at the limit means no trip ran without a refusal, so the sweep proved
       nothing about its own end. */
    if (outcome == REFUSAL_RECOVERED) return job_fail(run, "the refusal sweep did not end");
    return outcome == REFUSAL_NOT_REACHED;
}
