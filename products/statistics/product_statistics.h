// The public statistics record of a product that serves a process's
// allocations from the heap: the heap's own figures, the product's call
// books and the heap lock's count of waits.
#pragma once

#include "heap/heap_statistics.h"
#include "include/VellumNewStatistics.h"

namespace vellum::statistics {

// Takes heap_lock (counted as an acquisition), walks the heap and fills out,
// with the address-space figures from a survey made outside the lock.
void fill_product_statistics(VellumNewStatistics& out);

// What the exported vellum_malloc_statistics answers: the whole record when
// the caller says it holds one (size set to sizeof(VellumNewStatistics)),
// else only the first layout's figures, so that a program built before the
// address-space figures existed is never written past its record. False for
// a null record.
bool answer_statistics_request(VellumNewStatistics* out);

// With heap_lock held, for callers that need the heap's figures in full too.
void fill_product_statistics_locked(VellumNewStatistics& out, heap_statistics& heap);

}  // namespace vellum::statistics
