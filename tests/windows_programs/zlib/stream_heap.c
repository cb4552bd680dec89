/*
 * Serves zlib's allocations from the program heap, reaching the counters through the stream's
 * opaque pointer. stream_heap_init must run before any request, and stream_heap_attach before
 * zlib's init call, which already allocates. The counters have no lock, so streams sharing them
 * must stay on one thread.
 */
#include "stream_heap.h"

#include <stdint.h>

#include "program_heap.h"

#define BLOCK_ALIGNMENT 8u

void stream_heap_init(stream_heap* heap) { *heap = (stream_heap){.refuse_at = STREAM_HEAP_REFUSE_NONE}; }

void stream_heap_attach(stream_heap* heap, z_stream* stream) {
    stream->zalloc = stream_heap_alloc;
    stream->zfree = stream_heap_free;
    stream->opaque = heap;
}

voidpf stream_heap_alloc(voidpf opaque, uInt items, uInt size) {
    stream_heap* heap = (stream_heap*)opaque;
    /* Refused requests take a number too, so a refuse_at of 2 means the third call. */
    long request = (long)heap->requests++;
    /* zlib multiplies items by size; a product past size_t is a request
     * that no heap can meet. */
    if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
    if (request == heap->refuse_at) return Z_NULL;
    size_t length = (size_t)items * size;
    void* block = program_alloc(length);
    if (!block) return Z_NULL;
    if ((uintptr_t)block % BLOCK_ALIGNMENT != 0) heap->misaligned++;
    heap->allocations++;
    heap->bytes += length;
    heap->live_blocks++;
    heap->live_bytes += length;
    if (heap->live_bytes > heap->peak_bytes) heap->peak_bytes = heap->live_bytes;
    return block;
}

void stream_heap_free(voidpf opaque, voidpf block) {
    if (!block) return;
    stream_heap* heap = (stream_heap*)opaque;
    heap->live_blocks--;
    /* Read before the free; the balance holds only if program_size gives the requested length. */
    heap->live_bytes -= program_size(block);
    program_free(block);
}
