// The C library's heap queries, answered from VellumNew's heap rather
// than left to the C library's own idle allocator: mallinfo and mallinfo2,
// malloc_stats, malloc_trim, malloc_info and mallopt, and the heap's own
// statistics record.
#include <errno.h>
#include <malloc.h>
#include <stdio.h>

#include "entry/heap_lock.h"
#include "heap/heap.h"
#include "products/preload/heap_report.h"
#include "products/statistics/call_books.h"
#include "products/statistics/product_statistics.h"

#define VELLUM_PRELOAD_EXPORT __attribute__((visibility("default")))

namespace {

using vellum::word;
namespace preload = vellum::preload;

// mallopt's answer for each parameter: the heap's tunables are fixed, so a
// setting is accepted only when it asks for what is already in force.
int fixed_setting(int param, int value) {
    switch (param) {
        case M_TRIM_THRESHOLD:
            return value == static_cast<int>(vellum::TRIM_THRESHOLD_DEFAULT);
        case M_TOP_PAD:
            return value == static_cast<int>(vellum::TOP_PADDING_DEFAULT);
        case M_MMAP_THRESHOLD:
            return value == static_cast<int>(vellum::MAP_THRESHOLD_DEFAULT);
        case M_MMAP_MAX:
            return value == vellum::MAP_COUNT_MAX_DEFAULT;
        case M_ARENA_MAX:
            // One heap serves every thread.
            return value == 1;
        default:
            // The fast-list limit, checking, perturbing and arena tests: none of
            // them can be changed or is done.
            return 0;
    }
}

// With heap_lock held. Drains the fast lists first, so that chunks freed
// next to the top chunk join it, then trims the top chunk to more than pad
// bytes. 1 when the break moved down.
int trim_locked(vellum::heap_state& state, word pad) {
    if (state.fast_limit == 0) {
        return 0;
    }
    if (state.fast_limit & vellum::FAST_PENDING) {
        vellum::consolidate_fast_chunks(state);
    }
    if (pad >= vellum::size_of(state.top_chunk)) {
        return 0;
    }
    return vellum::trim_heap(pad, state);
}

}  // namespace

extern "C" {

VELLUM_PRELOAD_EXPORT int vellum_malloc_statistics(VellumNewStatistics* out) {
    if (!vellum::statistics::answer_statistics_request(out)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

VELLUM_PRELOAD_EXPORT struct mallinfo2 mallinfo2(void) noexcept {
    preload::heap_snapshot s;
    preload::take_heap_snapshot(s, false);
    return preload::to_mallinfo2(s.figures);
}

VELLUM_PRELOAD_EXPORT struct mallinfo mallinfo(void) noexcept { return preload::to_mallinfo(mallinfo2()); }

VELLUM_PRELOAD_EXPORT void malloc_stats(void) noexcept {
    preload::heap_snapshot s;
    preload::take_heap_snapshot(s, false);
    preload::write_malloc_stats(s.figures);
}

VELLUM_PRELOAD_EXPORT int malloc_trim(size_t pad) noexcept {
    vellum::platform::lock_enter(vellum::heap_lock);
    vellum::statistics::note_call(vellum::statistics::CALL_OTHER);
    const int released = trim_locked(vellum::the_heap, pad);
    vellum::platform::lock_leave(vellum::heap_lock);
    return released;
}

VELLUM_PRELOAD_EXPORT int malloc_info(int options, FILE* stream) noexcept {
    if (options != 0 || stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    preload::heap_snapshot s;
    preload::take_heap_snapshot(s, true);
    preload::write_malloc_info(s, stream);
    return 0;
}

VELLUM_PRELOAD_EXPORT int mallopt(int param, int value) noexcept { return fixed_setting(param, value); }

}  // extern "C"
