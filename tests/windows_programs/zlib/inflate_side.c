/*
 * Decompresses one buffer into a caller's fixed-size output, either in one call or in chunks as
 * the job sets. Both ways supply the dictionary when inflate asks for it and must reach
 * Z_STREAM_END. The stream's own pointers carry the progress, and the bytes produced are worked
 * out from next_out at the end. Leftover input counts as a failure, and the header is checked
 * last.
 */
#include "inflate_side.h"

#include "stream_setup.h"

static const char* message_of(const z_stream* stream) { return stream->msg ? stream->msg : ""; }

/* Input and output whole: one call, or two when inflate asks for the
 * dictionary first. */
static bool inflate_one_pass(job_run* run, z_stream* stream, const unsigned char* compressed, size_t length,
                             unsigned char* out, size_t capacity) {
    stream->next_in = (Bytef*)compressed;
    stream->avail_in = (uInt)length;
    stream->next_out = out;
    stream->avail_out = (uInt)capacity;
    int code = inflate(stream, Z_FINISH);
    if (code == Z_NEED_DICT) {
        if (!inflate_give_dictionary(run, stream)) return false;
        /* The stream's pointers stand where the first call left them, so this one carries on after
           the dictionary request. */
        code = inflate(stream, Z_FINISH);
    }
    return code == Z_STREAM_END ||
           job_fail(run, "inflate in one pass returned %d (%s)", code, message_of(stream));
}

static bool inflate_chunked(job_run* run, z_stream* stream, const unsigned char* compressed, size_t length,
                            unsigned char* out, size_t capacity) {
    const chunking* chunks = &run->config->inflate_chunks;
    size_t fed = 0;
    stream->avail_in = 0;
    stream->next_out = out;
    /* Zero input and output make the first turn of the loop hand out both. next_out is set once
       here and moved on by inflate, so the output chunks adjoin. */
    stream->avail_out = 0;
    for (;;) {
        /* New input is given only when the last chunk is used up, since replacing it sooner would
           lose bytes. */
        if (stream->avail_in == 0 && fed < length) {
            size_t take = job_chunk(run, chunks->input, length - fed);
            stream->next_in = (Bytef*)compressed + fed;
            stream->avail_in = (uInt)take;
            fed += take;
        }
        if (stream->avail_out == 0) {
            size_t room = capacity - (size_t)(stream->next_out - out);
            if (room == 0) return job_fail(run, "inflate wrote more than %zu bytes", capacity);
            stream->avail_out = (uInt)job_chunk(run, chunks->output, room);
        }
        int code = inflate(stream, Z_NO_FLUSH);
        if (code == Z_STREAM_END) break;
        if (code == Z_NEED_DICT) {
            if (!inflate_give_dictionary(run, stream)) return false;
        } else if (code == Z_BUF_ERROR && fed == length && stream->avail_in == 0) {
            /* With everything fed and consumed, Z_BUF_ERROR means inflate can get no further, so
               the stream is cut short. This also keeps the loop from running forever. */
            return job_fail(run, "the stream ended before inflate was done");
        } else if (code != Z_OK) {
            return job_fail(run, "inflate returned %d (%s)", code, message_of(stream));
        }
    }
    /* Unread bytes are those never fed plus those left in the last chunk: 60 of 100 fed with 5
       left over makes 45. */
    if (fed != length || stream->avail_in != 0)
        return job_fail(run, "inflate ended with %zu bytes unread", length - fed + stream->avail_in);
    return true;
}

bool inflate_buffer(job_run* run, z_stream* stream, const unsigned char* compressed, size_t length,
                    unsigned char* out, size_t capacity, size_t* produced) {
    const chunking* chunks = &run->config->inflate_chunks;
    /* One pass needs both settings at zero; a limit on either side selects the chunked loop. */
    bool done = chunks->input == 0 && chunks->output == 0
                    ? inflate_one_pass(run, stream, compressed, length, out, capacity)
                    : inflate_chunked(run, stream, compressed, length, out, capacity);
    if (!done) return false;
    *produced = (size_t)(stream->next_out - out);
    /* The chunked path has already ruled this out; here it catches bytes after the end of a stream
       read in one pass. */
    if (stream->avail_in != 0) return job_fail(run, "inflate left %u bytes of its stream", stream->avail_in);
    return inflate_check_header(run);
}
