// The C runtimes whose heap functions are redirected, the functions of each,
// and the original of each function, still callable through its stub.
// Their module names are in runtime_table.h, in this order.
#pragma once

#include <cstddef>

namespace vellum::redirect {

enum runtime_id : int {
    MSVCRT,
    UCRTBASE,
    MSVCR70,
    MSVCR71,
    MSVCR80,
    MSVCR90,
    MSVCR100,
    MSVCR110,
    MSVCR120,
    RUNTIME_COUNT
};

enum slot : int {
    MALLOC,
    MALLOC_BASE,
    CALLOC,
    CALLOC_BASE,
    REALLOC,
    REALLOC_BASE,
    FREE,
    FREE_BASE,
    MSIZE,
    EXPAND,
    RECALLOC,
    RECALLOC_CRT,
    ALIGNED_MALLOC,
    ALIGNED_OFFSET_MALLOC,
    ALIGNED_REALLOC,
    ALIGNED_OFFSET_REALLOC,
    ALIGNED_RECALLOC,
    ALIGNED_OFFSET_RECALLOC,
    ALIGNED_FREE,
    ALIGNED_MSIZE,
    OPERATOR_NEW,
    OPERATOR_NEW_ARRAY,
    OPERATOR_DELETE,
    OPERATOR_DELETE_ARRAY,
    // The forms with a block type, file and line, which release runtimes
    // also export.
    OPERATOR_NEW_DEBUG,
    OPERATOR_NEW_ARRAY_DEBUG,
    OPERATOR_DELETE_DEBUG,
    OPERATOR_DELETE_ARRAY_DEBUG,
    SLOT_COUNT
};

// The stub through which each original runs; null for functions a runtime
// does not have or that are not diverted.
extern void* originals[RUNTIME_COUNT][SLOT_COUNT];

// Each runtime's errno, found by name (it is not diverted).
using errno_function = int* (*)();
extern errno_function runtime_errno[RUNTIME_COUNT];

template <int R, int S, typename F>
F original() {
    return reinterpret_cast<F>(originals[R][S]);
}

template <int R>
void set_runtime_errno(int value) {
    if (runtime_errno[R] != nullptr) {
        *runtime_errno[R]() = value;
    }
}

// While a thread runs an original on the redirect's behalf (for a block of
// the runtime's own), the allocations that original makes inside itself must
// come from the runtime too, so that it never builds its own kind of block
// in the redirect's heap.
bool thread_inside_original();
void enter_original();
void leave_original();

// Sets up the per-thread mark; false when the system has no slot for it.
bool create_original_marks();

}  // namespace vellum::redirect

namespace vellum::redirect {

// Marks the calling thread for the life of the scope, unless an outer scope
// already has.
class original_scope {
  public:
    original_scope() : entered_(!thread_inside_original()) {
        if (entered_) {
            enter_original();
        }
    }
    ~original_scope() {
        if (entered_) {
            leave_original();
        }
    }
    original_scope(const original_scope&) = delete;
    original_scope& operator=(const original_scope&) = delete;

  private:
    bool entered_;
};

}  // namespace vellum::redirect
