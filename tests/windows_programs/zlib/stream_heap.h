/* zlib's allocator hooks on the program heap. Each job's streams share one
 * stream_heap, which counts what zlib asks for (the same on every heap) and
 * can refuse one chosen request, to see zlib give everything back. */
#ifndef ZLIB_HOST_STREAM_HEAP_H
#define ZLIB_HOST_STREAM_HEAP_H

#include <stddef.h>
#include <zlib.h>

#define STREAM_HEAP_REFUSE_NONE (-1L)

typedef struct stream_heap {
    unsigned long requests;    /* calls to the allocation hook */
    unsigned long allocations; /* blocks handed out */
    unsigned long long bytes;  /* bytes handed out in all */
    unsigned long live_blocks;
    size_t live_bytes;
    size_t peak_bytes;
    unsigned long misaligned; /* blocks not 8-aligned */
    long refuse_at;           /* the request to refuse, counted from 0 */
} stream_heap;

void stream_heap_init(stream_heap* heap);

/* Points the stream's zalloc, zfree and opaque at the heap. */
void stream_heap_attach(stream_heap* heap, z_stream* stream);

/* The hooks themselves, for a direct check of the overflow guard. */
voidpf stream_heap_alloc(voidpf opaque, uInt items, uInt size);
void stream_heap_free(voidpf opaque, voidpf block);

#endif
