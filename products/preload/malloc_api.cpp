// The C library's allocation functions, served by VellumNew's heap. The
// argument rules (zero sizes, null pointers, alignment checks and errno
// values) follow the GNU C library, so that programs see no difference.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "products/blocks/blocks.h"
#include "products/preload/alignment_rules.h"
#include "products/preload/refusal_output.h"
#include "products/preload/size_limit.h"
#include "products/trace/trace_recorder.h"
#include "vm/pages.h"

#define VELLUM_PRELOAD_EXPORT __attribute__((visibility("default")))

namespace {

using vellum::word;
namespace preload = vellum::preload;
namespace trace = vellum::preload::trace;

// A request the heap or the size limit refused, errno already ENOMEM: the
// report at a refusal, when VELLUM_REPORT asks for one, is its only cost.
void* refused(std::uint64_t request) {
    preload::report_refusal(request);
    return nullptr;
}

void* refuse_request(std::uint64_t request) {
    errno = ENOMEM;
    return refused(request);
}

void* traced_allocation(void* block, word size) {
    if (block == nullptr) {
        return refused(size);
    }
    if (trace::recording()) {
        trace::note_allocate(block, size);
    }
    return block;
}

void* refuse(int error) {
    errno = error;
    return nullptr;
}

std::uint64_t full_product(size_t count, size_t size) { return std::uint64_t{count} * size; }

void* aligned_block(word alignment, word size) {
    if (preload::request_too_large(size)) {
        return refuse_request(size);
    }
    return traced_allocation(preload::allocate_aligned(alignment, size), size);
}

word page_size() { return vellum::query_page_size(); }

}  // namespace

extern "C" {

VELLUM_PRELOAD_EXPORT void* malloc(size_t size) noexcept {
    if (preload::request_too_large(size)) {
        return refuse_request(size);
    }
    return traced_allocation(preload::allocate(size), size);
}

VELLUM_PRELOAD_EXPORT void free(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    if (trace::recording()) {
        trace::note_release(pointer);
    }
    preload::release(pointer);
}

VELLUM_PRELOAD_EXPORT void* calloc(size_t count, size_t size) noexcept {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total) || preload::request_too_large(total)) {
        return refuse_request(full_product(count, size));
    }
    return traced_allocation(preload::allocate_zeroed(count, size), total);
}

// realloc(NULL, n) allocates; realloc(p, 0) releases p and returns null.
VELLUM_PRELOAD_EXPORT void* realloc(void* pointer, size_t size) noexcept {
    if (preload::request_too_large(size)) {
        return refuse_request(size);
    }
    if (pointer == nullptr) {
        return malloc(size);
    }
    if (size == 0) {
        free(pointer);
        return nullptr;
    }
    if (!trace::recording()) {
        void* resized = preload::resize(pointer, size);
        return resized != nullptr ? resized : refused(size);
    }
    if (void* resized = preload::resize_without_copy(pointer, size)) {
        trace::note_resize(pointer, resized, size);
        return resized;
    }
    void* fresh = preload::copy_to_new_block(pointer, size);
    if (fresh == nullptr) {
        return refused(size);
    }
    trace::note_resize(pointer, fresh, size);
    preload::release(pointer);
    return fresh;
}

VELLUM_PRELOAD_EXPORT void* reallocarray(void* pointer, size_t count, size_t size) noexcept {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        return refuse_request(full_product(count, size));
    }
    return realloc(pointer, total);
}

// Any alignment up to 2^31, rounded up to a power of two.
VELLUM_PRELOAD_EXPORT void* memalign(size_t alignment, size_t size) noexcept {
    if (alignment > preload::LARGEST_ALIGNMENT) {
        return refuse(EINVAL);
    }
    return aligned_block(preload::power_of_two_at_least(alignment), size);
}

VELLUM_PRELOAD_EXPORT void* aligned_alloc(size_t alignment, size_t size) noexcept {
    if (!preload::is_power_of_two(alignment)) {
        return refuse(EINVAL);
    }
    return aligned_block(alignment, size);
}

// Leaves errno untouched, and *result too on failure; returns the error.
VELLUM_PRELOAD_EXPORT int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    if (!preload::posix_alignment_valid(alignment)) {
        return EINVAL;
    }
    const int saved = errno;
    void* block = aligned_block(alignment, size);
    if (block == nullptr) {
        errno = saved;
        return ENOMEM;
    }
    *result = block;
    return 0;
}

VELLUM_PRELOAD_EXPORT void* valloc(size_t size) noexcept { return aligned_block(page_size(), size); }

// Whole pages, page-aligned.
VELLUM_PRELOAD_EXPORT void* pvalloc(size_t size) noexcept {
    const word page = page_size();
    word rounded = 0;
    if (!preload::round_to_pages(size, page, rounded)) {
        return refuse_request(size);
    }
    return aligned_block(page, rounded);
}

// A block of the largest size has a few spare bytes past the limit, which
// the caller may not count on: no object is larger than the limit.
VELLUM_PRELOAD_EXPORT size_t malloc_usable_size(void* pointer) noexcept {
    const word usable = preload::usable_size(pointer);
    return preload::request_too_large(usable) ? preload::LARGEST_REQUEST : usable;
}

}  // extern "C"
