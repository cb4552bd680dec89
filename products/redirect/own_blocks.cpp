/*
 * Wraps the shared block operations with two checks: whether the heap has closed, and whether a
 * trace is recording. One flag, set at process exit and not cleared here, turns allocations and
 * copying resizes into null and releases into nothing, while size queries still answer. Calls that
 * succeed reach the recorder with the size asked for, not the usable size.
 */
#include "products/redirect/own_blocks.h"

#include <cstring>

#include "products/blocks/blocks.h"
#include "products/trace/trace_recorder.h"

namespace vellum::redirect {

namespace preload = vellum::preload;
namespace trace = vellum::preload::trace;

namespace {

bool closed;

bool heap_closed() { return __atomic_load_n(&closed, __ATOMIC_ACQUIRE); }

}  // namespace

void close_heap_at_exit() { __atomic_store_n(&closed, true, __ATOMIC_RELEASE); }

bool own_heap_closed() { return heap_closed(); }

void* own_allocate(word size) {
    if (heap_closed()) {
        return nullptr;
    }
    void* block = preload::allocate(size);
    if (block != nullptr && trace::recording()) {
        trace::note_allocate(block, size);
    }
    return block;
}

void* own_allocate_zeroed(word count, word size) {
    if (heap_closed()) {
        return nullptr;
    }
    void* block = preload::allocate_zeroed(count, size);
    if (block == nullptr) {
        return nullptr;
    }
    // Cannot wrap: redirected_calloc and redirected_recalloc call this only after their overflow
    // check.
    const word total = count * size;
    if ((chunk_of(block)->size_word & IS_MAPPED) == 0) {
        zero_usable_tail(block, total);
    }
    if (trace::recording()) {
        trace::note_allocate(block, total);
    }
    return block;
}

void own_release(void* block) {
    if (heap_closed()) {
        return;
    }
    // Noted before the block goes back, since another thread may be handed the same address at
    // once and its allocation must come later in the trace.
    if (trace::recording()) {
        trace::note_release(block);
    }
    preload::release(block);
}

word own_usable_size(const void* block) { return preload::usable_size(block); }

void* own_resize_in_place(void* block, word size) {
    if (heap_closed()) {
        // After closing, the answer rests on fit alone: with 24 usable bytes, 20 returns block and
        // 30 returns null.
        return size <= own_usable_size(block) ? block : nullptr;
    }
    // Windows cannot move a mapping without a copy, so a resize without one
    // never moves the block; one that would rather move a mapped block to
    // free its pages still fits where it is.
    void* resized = preload::resize_without_copy(block, size);
    if (resized == nullptr && size > own_usable_size(block)) {
        return nullptr;
    }
    if (trace::recording()) {
        trace::note_resize(block, block, size);
    }
    return block;
}

void* own_resize(void* block, word size) {
    if (heap_closed()) {
        return nullptr;
    }
    if (void* resized = preload::resize_without_copy(block, size)) {
        if (trace::recording()) {
            trace::note_resize(block, resized, size);
        }
        return resized;
    }
    void* fresh = preload::copy_to_new_block(block, size);
    if (fresh == nullptr) {
        return nullptr;
    }
    // Noted while the old block is still held, so its address cannot reappear in the trace first.
    if (trace::recording()) {
        trace::note_resize(block, fresh, size);
    }
    preload::release(block);
    return fresh;
}

void zero_usable_tail(void* block, word offset) {
    const word usable = own_usable_size(block);
    // Guards the unsigned subtraction: after a _recalloc shrinks a block from 40 usable bytes to
    // 24, offset is 40 and 24 - 40 would wrap.
    if (usable > offset) {
        std::memset(static_cast<char*>(block) + offset, 0, usable - offset);
    }
}

}  // namespace vellum::redirect
