#include "products/preload/fork_guard.h"

#include <pthread.h>

#include "entry/heap_lock.h"
#include "products/preload/report_destination.h"
#include "products/refusal/refusal_once.h"
#include "products/trace/trace_recorder.h"

namespace vellum::preload {

namespace {

// The heap lock is always taken first; no path holds the trace lock while it
// waits for the heap lock, so the order cannot deadlock. It is taken through
// its fallback even by the bias owner: a thread waiting to take the bias over
// holds that fallback, and the child would inherit it held.
void before_fork() {
    platform::lock_enter_exclusive(heap_lock);
    trace::enter_fork();
}

void after_fork_in_parent() {
    trace::leave_fork_in_parent();
    platform::lock_leave(heap_lock);
}

void after_fork_in_child() {
    trace::leave_fork_in_child();
    report_destination_after_fork();
    refusal::forget_verdicts();
    platform::lock_forget_other_threads(heap_lock);
    platform::lock_leave(heap_lock);
}

bool registered;

}  // namespace

bool register_fork_handlers() {
    if (!registered) {
        registered = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    }
    return registered;
}

}  // namespace vellum::preload
