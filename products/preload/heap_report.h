// The C library's heap query answers, worked out from one snapshot of the
// heap's figures: mallinfo's fields, malloc_stats' lines and malloc_info's
// XML. Nothing here takes the heap lock: the snapshot is taken under it and
// the text written after it is left, since writing may allocate.
#pragma once

#include <malloc.h>
#include <stdio.h>

#include "heap/heap_statistics.h"
#include "include/VellumNewStatistics.h"

namespace vellum::preload {

struct heap_snapshot {
    VellumNewStatistics figures;
    heap_statistics heap;
    free_list_census census;
};

// Takes heap_lock once for the whole snapshot; the census only when asked.
void take_heap_snapshot(heap_snapshot& out, bool with_census);

// arena: the break space; ordblks: chunks in bins and the top chunk; smblks
// and fsmblks: the fast lists; hblks and hblkhd: chunks with mappings of
// their own; uordblks and fordblks: the break space in use and free;
// keepcost: the top chunk; usmblks: 0, as the C library leaves it.
struct mallinfo2 to_mallinfo2(const VellumNewStatistics& s);

// The same with every figure above INT_MAX given as INT_MAX.
struct mallinfo to_mallinfo(const struct mallinfo2& wide);

// malloc_stats' report, written to standard error with no allocation.
void write_malloc_stats(const VellumNewStatistics& s);

// malloc_info's XML document, written to stream.
void write_malloc_info(const heap_snapshot& s, FILE* stream);

}  // namespace vellum::preload
