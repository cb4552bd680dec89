/* Decompressing one stream through an opened and prepared inflate stream,
 * in the job's chunks, into a buffer of fixed capacity. */
#ifndef ZLIB_HOST_INFLATE_SIDE_H
#define ZLIB_HOST_INFLATE_SIDE_H

#include <stdbool.h>
#include <stddef.h>
#include <zlib.h>

#include "job_run.h"

/* Inflates all of compressed, which must hold exactly one stream, into out;
 * more output than capacity is a failure. Sets produced to the bytes out. */
bool inflate_buffer(job_run* run, z_stream* stream, const unsigned char* compressed, size_t length,
                    unsigned char* out, size_t capacity, size_t* produced);

#endif
