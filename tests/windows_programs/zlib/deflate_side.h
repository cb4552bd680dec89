/* Compressing one buffer through an opened and prepared deflate stream, in
 * the job's chunks, into a buffer that grows as output comes. */
#ifndef ZLIB_HOST_DEFLATE_SIDE_H
#define ZLIB_HOST_DEFLATE_SIDE_H

#include <stdbool.h>
#include <stddef.h>
#include <zlib.h>

#include "byte_buffer.h"
#include "job_run.h"

/* Replaces out's contents with the whole compressed stream of data. */
bool deflate_buffer(job_run* run, z_stream* stream, const unsigned char* data, size_t length,
                    byte_buffer* out);

#endif
