/* Opening and preparing the streams of a job: the window bits each format
 * asks for, the gzip header sent and read back, the preset dictionary. */
#ifndef ZLIB_HOST_STREAM_SETUP_H
#define ZLIB_HOST_STREAM_SETUP_H

#include <stdbool.h>
#include <zlib.h>

#include "job_run.h"

/* deflateInit2 and inflateInit2 with the job's settings on the job's heap;
 * each returns zlib's code. */
int deflate_open(job_run* run, z_stream* stream);
int inflate_open(job_run* run, z_stream* stream);

/* Readies an opened or reset stream for the run's current buffer. */
bool deflate_prepare(job_run* run, z_stream* stream);
bool inflate_prepare(job_run* run, z_stream* stream);

/* Resets a stream between two buffers; the inflate side sometimes changes
 * its window bits as it does. */
bool deflate_restart(job_run* run, z_stream* stream);
bool inflate_restart(job_run* run, z_stream* stream);

/* The dictionary, once inflate asks for it. */
bool inflate_give_dictionary(job_run* run, z_stream* stream);

/* After the stream ended: the gzip header read back equals the one sent. */
bool inflate_check_header(job_run* run);

#endif
