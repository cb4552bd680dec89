/*
 * Opens, prepares, resets and checks the deflate and inflate streams of a job_run, with choices
 * that follow its configuration and vary by buffer index. A stream is opened, then prepared,
 * before data passes through it; for another buffer it is restarted and prepared again. The gzip
 * headers sent and received live in the run, because zlib keeps pointers to them, and are compared
 * after the stream ends. Opening returns zlib's code, while the later steps report trouble through
 * job_fail.
 */
#include "stream_setup.h"

#include <stdio.h>
#include <string.h>

/* zlib's window bits: raw deflate negates them, gzip adds 16, and inflate
 * detects zlib or gzip with 32 added. */
#define GZIP_WINDOW_OFFSET 16
#define DETECT_WINDOW_OFFSET 32
#define HEADER_WINDOW 0
#define LARGEST_WINDOW 15
/* The value a gzip header carries for the operating system: unknown. */
#define GZIP_OS_UNKNOWN 255
#define GZIP_TIME_BASE 1700000000u

/* With 15 window bits this gives 31 for gzip, -15 for raw and 15 otherwise. */
static int deflate_window(const job_config* config) {
    switch (config->format) {
        case FORMAT_GZIP:
            return config->window_bits + GZIP_WINDOW_OFFSET;
        case FORMAT_RAW:
            return -config->window_bits;
        default:
            return config->window_bits;
    }
}

/* Every other buffer, inflate takes the window from the stream's own
 * header where the format has one. */
static int inflate_window(const job_run* run) {
    const job_config* config = run->config;
    bool from_header = run->buffer_index % 2 == 1;
    switch (config->format) {
        case FORMAT_GZIP:
            /* A gzip header does not record the window size, so the detecting case takes the
               largest, 15 + 32 = 47, which also decodes streams made with a smaller window. */
            return from_header ? LARGEST_WINDOW + DETECT_WINDOW_OFFSET
                               : config->window_bits + GZIP_WINDOW_OFFSET;
        case FORMAT_RAW:
            return -config->window_bits;
        default:
            /* Zero tells inflate to use the size stored in the zlib header. */
            return from_header ? HEADER_WINDOW : config->window_bits;
    }
}

static void stream_clear(job_run* run, z_stream* stream) {
    /* Zeroing comes first, since it would wipe the hooks once attached. */
    memset(stream, 0, sizeof *stream);
    stream_heap_attach(&run->result->heap, stream);
}

int deflate_open(job_run* run, z_stream* stream) {
    const job_config* config = run->config;
    stream_clear(run, stream);
    run->result->streams++;
    return deflateInit2(stream, config->level, Z_DEFLATED, deflate_window(config), config->mem_level,
                        config->strategy);
}

int inflate_open(job_run* run, z_stream* stream) {
    stream_clear(run, stream);
    run->result->streams++;
    return inflateInit2(stream, inflate_window(run));
}

static bool uses_dictionary(const job_run* run) { return run->config->use == USE_DICTIONARY; }

static void fill_gzip_header(job_run* run, gzip_header_text* text) {
    memset(text, 0, sizeof *text);
    snprintf(text->name, sizeof text->name, "job-%u-%u-%u.dat", run->config_index, run->round,
             run->buffer_index);
    snprintf(text->comment, sizeof text->comment, "%s data", data_kind_name(run->config->data));
    for (unsigned i = 0; i < sizeof text->extra; ++i) text->extra[i] = (unsigned char)(i * 7 + run->round);
    text->header.text = (int)(run->buffer_index % 2);
    text->header.time = GZIP_TIME_BASE + run->config_index;
    text->header.os = GZIP_OS_UNKNOWN;
    text->header.extra = text->extra;
    /* Cuts up to seven bytes off the end: at buffer 11 the length is three short of the array. */
    text->header.extra_len = (uInt)(sizeof text->extra - run->buffer_index % 8);
    text->header.name = (Bytef*)text->name;
    text->header.comment = (Bytef*)text->comment;
    text->header.hcrc = (int)(run->buffer_index % 3 == 0);
}

bool deflate_prepare(job_run* run, z_stream* stream) {
    if (run->config->format == FORMAT_GZIP) {
        /* zlib keeps the pointer and reads the header during deflate, so it is filled in run->sent
           and not in a local. */
        fill_gzip_header(run, &run->sent);
        int code = deflateSetHeader(stream, &run->sent.header);
        if (code != Z_OK) return job_fail(run, "deflateSetHeader returned %d", code);
    }
    if (uses_dictionary(run)) {
        /* zlib takes a preset dictionary ahead of the data and rejects one on a gzip stream, which
           would fail the job here. */
        int code = deflateSetDictionary(stream, run->dictionary, (uInt)run->dictionary_length);
        if (code != Z_OK) return job_fail(run, "deflateSetDictionary returned %d", code);
    }
    return true;
}

bool inflate_prepare(job_run* run, z_stream* stream) {
    if (run->config->format == FORMAT_GZIP) {
        gzip_header_text* text = &run->received;
        /* inflate fills this later, up to the limits set below. Resetting an inflate stream drops
           the request, so it has to be made again after a restart. */
        memset(text, 0, sizeof *text);
        text->header.extra = text->extra;
        text->header.extra_max = sizeof text->extra;
        text->header.name = (Bytef*)text->name;
        text->header.name_max = sizeof text->name;
        text->header.comment = (Bytef*)text->comment;
        text->header.comm_max = sizeof text->comment;
        int code = inflateGetHeader(stream, &text->header);
        if (code != Z_OK) return job_fail(run, "inflateGetHeader returned %d", code);
    }
    /* A raw stream has no header to ask for its dictionary. */
    if (uses_dictionary(run) && run->config->format == FORMAT_RAW)
        return inflate_give_dictionary(run, stream);
    return true;
}

bool deflate_restart(job_run* run, z_stream* stream) {
    int code = deflateReset(stream);
    return code == Z_OK || job_fail(run, "deflateReset returned %d", code);
}

bool inflate_restart(job_run* run, z_stream* stream) {
    /* The plain reset keeps the window setting the stream already had, even where inflate_window
       would now pick another; inflateReset2 applies the new choice. */
    int code = run->buffer_index % 3 == 0 ? inflateReset(stream) : inflateReset2(stream, inflate_window(run));
    return code == Z_OK || job_fail(run, "inflateReset returned %d", code);
}

bool inflate_give_dictionary(job_run* run, z_stream* stream) {
    /* The inner call yields Adler-32's starting value, 1. In the zlib format inflate leaves the
       wanted dictionary's checksum in stream->adler; a raw stream names none, so the comparison is
       skipped. */
    uLong wanted = adler32(adler32(0, Z_NULL, 0), run->dictionary, (uInt)run->dictionary_length);
    if (run->config->format == FORMAT_ZLIB && stream->adler != wanted)
        return job_fail(run, "inflate asked for dictionary %08lx, not %08lx", stream->adler, wanted);
    int code = inflateSetDictionary(stream, run->dictionary, (uInt)run->dictionary_length);
    return code == Z_OK || job_fail(run, "inflateSetDictionary returned %d", code);
}

bool inflate_check_header(job_run* run) {
    if (run->config->format != FORMAT_GZIP) return true;
    const gz_header* sent = &run->sent.header;
    const gz_header* got = &run->received.header;
    /* zlib sets done to 1 once the whole header is read, and to -1 if the stream turns out not to
       be gzip. */
    if (got->done != 1) return job_fail(run, "the gzip header was not read");
    if (got->text != sent->text || got->time != sent->time || got->os != sent->os || got->hcrc != sent->hcrc)
        return job_fail(run, "the gzip header's fields differ");
    if (got->extra_len != sent->extra_len || memcmp(run->received.extra, run->sent.extra, sent->extra_len))
        return job_fail(run, "the gzip header's extra field differs");
    if (strcmp(run->received.name, run->sent.name) || strcmp(run->received.comment, run->sent.comment))
        return job_fail(run, "the gzip header's name or comment differs");
    return true;
}
